// A log file opened for one recording: resolved by the kernel (links, /dev/stdout and
// /proc/self/fd/N alike), created when missing, and locked against other recorders for
// a bounded time.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace vmFile {

// How long a recording waits for another process's lock on the log before it fails:
// long enough for any recording of ours, short enough for a user-interface thread.
// The wait starts again whenever the log changes (other recorders taking turns make
// progress) or the recorder holding the lock is at work on it, up to LockWaitInAll in
// all, which recorders taking turns do not reach.
inline constexpr std::chrono::milliseconds LockWait{250};
inline constexpr std::chrono::seconds LockWaitInAll{30};

class TLogFile {
 public:
  // Fails, creating nothing, when the folder does not exist, and fails for a log whose
  // permission bits grant no write, for root too, and for a link at the name that
  // another user may have planted in a shared folder.
  explicit TLogFile(std::string Path);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  const std::string& Path() const { return FPath; }
  int Fd() const { return FFd; }
  // False for a device or a pipe: it is written to and never read back.
  bool Regular() const { return FRegular; }
  // The file as it stood once locked.
  const struct stat& Stat() const { return FStat; }
  // After the recording itself changed the file.
  void Restat() { ::fstat(FFd, &FStat); }
  // The name the kernel holds for the file; empty when it has none in a folder.
  std::string KernelName() const;
  // The same, looked at once less when the kernel's name is the path itself, which was
  // seen to designate the file once it was locked.
  std::string LockedName() const;
  // True when another descriptor of this process designates the file (a redirected
  // standard output): replacing it would cut that descriptor off.
  bool HeldElsewhere() const;
  // The log did not exist before this recording.
  bool Created() const { return FCreated; }
  // The recording wrote the log; a log created for it stays.
  void Saved() { FSaved = true; }

  [[noreturn]] void Fail(const char* What, int Err) const;

 private:
  void Open();
  // The file the name designates, as an O_PATH descriptor, and its status in St; -1
  // with errno set.
  int OpenName(struct stat& St) const;
  void RefusePlantedLink(const struct stat& Link) const;
  void Close() noexcept;
  // The kernel's name for the file, unchecked; empty when it has none in a folder.
  std::string LinkName() const;
  // Name when it still designates the file; else empty.
  std::string Checked(std::string Name) const;
  bool Lock();
  bool Locked();
  bool WaitForLock(std::chrono::steady_clock::time_point Cap);

  std::string FPath;
  int FFd = -1;
  bool FRegular = true;
  bool FCreated = false;
  bool FSaved = false;
  bool FLocked = false;  // a log created here is removed again only by its lock holder
  bool FPathSeen = false;  // the path designated the file once locked
  bool FLentOut = false;   // a waiter thread still holds a duplicate of the descriptor
  struct stat FStat {};
};

}  // namespace vmFile
