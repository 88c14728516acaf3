#include "JournalSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "JournalFormat.h"
#include "logfile/LogBeside.h"
#include "vcl/core/SysUtils.h"

namespace vmJournal {

namespace {

struct TFd {
  int Fd;
  TFd& operator=(TFd&& Other) noexcept {
    std::swap(Fd, Other.Fd);
    return *this;
  }
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

[[noreturn]] void Fail(const std::string& What, const std::string& Path) {
  throw vcl::Exception("Spool " + Path + ": " + What + ": " + std::strerror(errno));
}

// Another process holds the spool only for one append or one flush; waiting for it is
// bounded all the same.
bool LockBounded(int Fd) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// The spool under the rule for files beside a log: this user's own regular file,
// opened without following a link or blocking. -1 when there is none; throws
// TForeignFile when something else stands at its name.
int OpenSpool(const std::string& Path, int Flags) { return vmFile::OpenBeside(Path, Flags, ::geteuid()); }

// The same for reading: whatever else stands at the name is left alone, as if nothing
// were spooled.
int OpenSpoolToRead(const std::string& Path, int Flags) {
  try {
    return OpenSpool(Path, Flags);
  } catch (const vmFile::TForeignFile&) {
    return -1;
  }
}

std::string ReadAll(int Fd) {
  std::string Bytes;
  char Buf[16384];
  for (ssize_t N; (N = ::pread(Fd, Buf, sizeof Buf, static_cast<off_t>(Bytes.size()))) > 0;)
    Bytes.append(Buf, static_cast<std::size_t>(N));
  return Bytes;
}

// Each record: its length as 64-bit little-endian, then the entry in native form. A
// record cut short (a crash in the middle of a write) ends the spool.
std::vector<std::string_view> Records(std::string_view Bytes) {
  std::vector<std::string_view> Out;
  std::size_t Pos = 0;
  while (Bytes.size() - Pos >= 8) {
    std::uint64_t Size = 0;
    for (int I = 0; I < 8; ++I) Size |= std::uint64_t(static_cast<unsigned char>(Bytes[Pos + I])) << (8 * I);
    if (Size > Bytes.size() - Pos - 8) break;
    Out.push_back(Bytes.substr(Pos, 8 + Size));
    Pos += 8 + Size;
  }
  return Out;
}

}  // namespace

bool SpoolAppend(const std::string& Path, const TJournalEntry& Entry) {
  std::string Native = FormatNative(Entry);
  std::string Record;
  std::uint64_t Size = Native.size();
  for (int I = 0; I < 8; ++I) Record += static_cast<char>((Size >> (8 * I)) & 0xff);
  Record += Native;

  // A flush that emptied the spool removes the file: an append that opened it before
  // that opens the new one.
  TFd File{-1};
  struct stat St {};
  for (int Attempt = 0;; ++Attempt) {
    try {
      File = TFd{OpenSpool(Path, O_WRONLY | O_CREAT | O_APPEND)};
    } catch (const vmFile::TForeignFile& F) {
      throw vcl::Exception("Spool " + Path + ": it is " + F.Why + ": it was left alone");
    }
    if (File.Fd < 0) Fail("cannot open", Path);
    if (!LockBounded(File.Fd)) Fail("cannot lock", Path);
    struct stat Named {};
    if (::fstat(File.Fd, &St) != 0) Fail("cannot read its size", Path);
    if (::stat(Path.c_str(), &Named) == 0 && Named.st_ino == St.st_ino) break;
    if (Attempt == 3) Fail("keeps being replaced", Path);
    ::close(File.Fd);
    File.Fd = -1;
  }
  if (St.st_size + static_cast<off_t>(Record.size()) > SpoolLimit) return false;
  if (::write(File.Fd, Record.data(), Record.size()) != static_cast<ssize_t>(Record.size())) {
    // A short write leaves a cut record, which reading drops; cut it now instead.
    int Saved = errno;
    if (::ftruncate(File.Fd, St.st_size) != 0) {}
    errno = Saved;
    Fail("cannot write", Path);
  }
  return true;
}

int SpoolFlush(const std::string& Path, const std::function<bool(const TJournalEntry&)>& Send) {
  TFd File{OpenSpoolToRead(Path, O_RDWR)};
  if (File.Fd < 0) return 0;  // nothing spooled
  if (::flock(File.Fd, LOCK_EX | LOCK_NB) != 0) return 0;
  // Unlinked by another flush between our open and lock: whatever it held is sent.
  struct stat Open {}, Named {};
  if (::fstat(File.Fd, &Open) != 0 || ::stat(Path.c_str(), &Named) != 0 || Open.st_ino != Named.st_ino) return 0;

  std::string Bytes = ReadAll(File.Fd);
  std::vector<std::string_view> All = Records(Bytes);
  std::size_t Sent = 0;
  for (; Sent < All.size(); ++Sent) {
    auto Entry = ParseNative(All[Sent].substr(8));
    if (Entry && !Send(*Entry)) break;  // a record that does not read back is dropped
  }
  if (Sent == All.size()) {
    ::unlink(Path.c_str());
    return static_cast<int>(Sent);
  }
  if (Sent > 0) {
    std::size_t From = static_cast<std::size_t>(All[Sent].data() - Bytes.data());
    std::string_view Rest = std::string_view(Bytes).substr(From);
    if (::pwrite(File.Fd, Rest.data(), Rest.size(), 0) != static_cast<ssize_t>(Rest.size()) ||
        ::ftruncate(File.Fd, static_cast<off_t>(Rest.size())) != 0)
      Fail("cannot rewrite", Path);
  }
  return static_cast<int>(Sent);
}

namespace {

// The state folder's path: $XDG_STATE_HOME when it is absolute, else ~/.local/state.
std::string StateHome() {
  const char* State = std::getenv("XDG_STATE_HOME");
  if (State && State[0] == '/') return State;
  const char* Home = std::getenv("HOME");
  std::string Base = Home && Home[0] == '/' ? Home : "";
  if (Base.empty())
    if (const passwd* Pw = ::getpwuid(::geteuid())) Base = Pw->pw_dir;
  return Base + "/.local/state";
}

// A folder of this user's that nobody else may create names in.
bool PrivateFolder(const std::string& Folder) {
  struct stat St {};
  return ::stat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() &&
         !vmFile::SharedFolder(St);
}

}  // namespace

std::string SpoolFolder(const std::string& Folder) {
  if (PrivateFolder(Folder.empty() ? "." : Folder)) return Folder;
  const std::string State = StateHome();
  // The state folder and its parents as the XDG rules make them: for the user alone.
  std::error_code Ignored;
  std::filesystem::create_directories(State, Ignored);
  const std::string Own = State + "/quarvel/";
  if (::mkdir(Own.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make the spool's folder", Own);
  if (!PrivateFolder(Own)) {
    errno = EPERM;
    Fail("is not a folder of this user's alone", Own);
  }
  return Own;
}

int SpoolCount(const std::string& Path) {
  TFd File{OpenSpoolToRead(Path, O_RDONLY)};
  if (File.Fd < 0) return 0;
  std::string Bytes = ReadAll(File.Fd);
  return static_cast<int>(Records(Bytes).size());
}

}  // namespace vmJournal
