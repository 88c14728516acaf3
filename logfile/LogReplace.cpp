#include "LogReplace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <optional>
#include <vector>

#include "LogBeside.h"
#include "LogIo.h"
#include "LogRewrite.h"
#include "LogUndo.h"
#include "vcl/core/SysUtils.h"

namespace vmFile {

namespace {

constexpr std::size_t Chunk = 1 << 16;

// The new log as it is built: in the log's folder, with no name until it is complete,
// or where the file system has no such files under the name the next recording removes;
// in memory where the folder takes no new file. Never anywhere else: a recording needs
// nothing outside the log's own folder.
class TScratch {
 public:
  TScratch(const std::string& Name, const struct stat& Log) {
    if (!Name.empty()) {
      FFd = ::open(vcl::ExtractFilePath(Name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) FFd = Named(NewLogName(Name, Log), Log.st_uid);
      if (FFd < 0 && errno != EACCES && errno != EPERM && errno != EROFS && errno != EEXIST) throw TIoFailure{errno};
      FInFolder = FFd >= 0;
    }
    if (FFd < 0) FFd = ::memfd_create("quarvel-new", MFD_CLOEXEC);
    if (FFd < 0) throw TIoFailure{errno};
  }
  ~TScratch() {
    if (!FName.empty()) ::unlink(FName.c_str());
    ::close(FFd);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  int Fd() const { return FFd; }
  bool InFolder() const { return FInFolder; }
  // The name it has already; empty when it has none.
  const std::string& Name() const { return FName; }
  void Renamed() { FName.clear(); }

 private:
  // A new file under Path, where nothing of another user stands; -1 (errno EEXIST) when
  // something does, and the copy is then built in memory.
  int Named(const std::string& Path, uid_t Owner) {
    RemoveOwn(Path, Owner);
    int Fd = -1;
    try {
      Fd = OpenBeside(Path, O_RDWR | O_CREAT | O_EXCL, Owner);
    } catch (const TForeignFile&) {
      errno = EEXIST;
    }
    if (Fd >= 0) FName = Path;
    return Fd;
  }

  int FFd = -1;
  bool FInFolder = false;
  std::string FName;
};

// The names of a file's extended attributes; false when they cannot be listed.
bool AttributeNames(int Fd, std::vector<std::string>& Names) {
  std::string List;
  for (;;) {
    ssize_t N = ::flistxattr(Fd, nullptr, 0);
    if (N < 0) return errno == ENOTSUP;
    List.resize(static_cast<std::size_t>(N));
    N = ::flistxattr(Fd, List.data(), List.size());
    if (N >= 0) {
      List.resize(static_cast<std::size_t>(N));
      break;
    }
    if (errno != ERANGE) return false;
  }
  for (std::size_t At = 0; At < List.size();) {
    const std::size_t End = List.find('\0', At);
    Names.push_back(List.substr(At, End - At));
    At = End == std::string::npos ? List.size() : End + 1;
  }
  return true;
}

// Gives To the extended attributes of From, the access list among them, and no others
// (a default access list of the folder that To inherited); false when one cannot be
// copied or removed.
bool CopyAttributes(int From, int To) {
  std::vector<std::string> Old, New;
  if (!AttributeNames(From, Old) || !AttributeNames(To, New)) return false;
  for (const std::string& Name : New)
    if (std::find(Old.begin(), Old.end(), Name) == Old.end() && ::fremovexattr(To, Name.c_str()) != 0) return false;
  for (const std::string& Name : Old) {
    std::string Value;
    for (;;) {
      ssize_t N = ::fgetxattr(From, Name.c_str(), nullptr, 0);
      if (N < 0) return false;
      Value.resize(static_cast<std::size_t>(N));
      N = ::fgetxattr(From, Name.c_str(), Value.data(), Value.size());
      if (N >= 0) {
        Value.resize(static_cast<std::size_t>(N));
        break;
      }
      if (errno != ERANGE) return false;
    }
    if (::fsetxattr(To, Name.c_str(), Value.data(), Value.size(), 0) != 0) return false;
  }
  return true;
}

// Held while the new file takes the log's place: no other open file description
// designates the log (a reader following it, a process appending from a descriptor it
// keeps), as a write lease is granted only then, and one who opens it meanwhile waits
// for the lease to go, sees that it is broken, and gets the log in place instead. Such a
// holder would never see a record in a file renamed over the one it holds.
class TLease {
 public:
  explicit TLease(int Fd) : FFd(Fd) {
    // The break is announced by a signal, SIGIO by default, whose default action ends
    // the process; SIGURG's default is to ignore it, and the break is read back instead.
    FHeld = ::fcntl(Fd, F_SETSIG, SIGURG) == 0 && ::fcntl(Fd, F_SETLEASE, F_WRLCK) == 0;
  }
  ~TLease() {
    if (FHeld) ::fcntl(FFd, F_SETLEASE, F_UNLCK);
    ::fcntl(FFd, F_SETSIG, 0);
  }
  TLease(const TLease&) = delete;
  TLease& operator=(const TLease&) = delete;

  // Nobody else opened the log since the lease was granted.
  bool Unbroken() const { return FHeld && ::fcntl(FFd, F_GETLEASE) == F_WRLCK; }

 private:
  int FFd;
  bool FHeld;
};

// Writes the new bytes over the old ones: those from Diff on, which New holds at their
// offsets, and the new head. What it overwrites is saved first (in the journal beside
// the log when old records change) and put back if a write fails; nothing is cut before
// the new content is in place.
struct stat Patch(const TLogFile& Log, const std::string& Name, int New, off_t NewSize, off_t Diff,
                  const std::string& Head, bool Journal) {
  const int Fd = Log.Fd();
  const off_t OldSize = Log.Stat().st_size;
  TUndo Undo(Log, Name, Diff, Head.size(), NewSize, Journal);
  try {
    const bool NewHead = ReadAt(Fd, 0, Head.size()) != Head;
    CopyRange(New, Fd, Diff, NewSize - Diff);
    if (NewSize < OldSize) Truncate(Fd, NewSize);
    if (NewHead) WriteAt(Fd, 0, Head);
    Sync(Fd);
  } catch (const TIoFailure&) {
    try {
      Undo.Restore();
      Undo.Done();
    } catch (const TIoFailure&) {
      // The journal stays: the next recording puts the old bytes back.
    }
    throw;
  }
  Undo.Done();
  return Stamp(Fd);
}

// Puts the new file in the log's place, when that changes nothing but the content: the
// log has no other name and nobody else holds it open, and its owner, group, mode,
// access list and extended attributes carry over. Empty when it cannot.
std::optional<struct stat> Rename(const TLogFile& Log, TScratch& New, const std::string& Name) {
  const struct stat& Old = Log.Stat();
  if (!New.InFolder() || Name.empty() || Old.st_nlink != 1 || Log.HeldElsewhere()) return std::nullopt;
  if (::geteuid() != 0 && ::geteuid() != Old.st_uid) return std::nullopt;
  struct stat Made {};
  if (::fstat(New.Fd(), &Made) != 0) throw TIoFailure{errno};
  // The folder's set-group-ID bit may have given the new file another group.
  if ((Old.st_uid != Made.st_uid || Old.st_gid != Made.st_gid) && ::fchown(New.Fd(), Old.st_uid, Old.st_gid) != 0)
    return std::nullopt;
  if (::fchmod(New.Fd(), Old.st_mode & 07777) != 0 || !CopyAttributes(Log.Fd(), New.Fd())) return std::nullopt;
  const TLease Lease(Log.Fd());
  if (!Lease.Unbroken()) return std::nullopt;
  if (::fsync(New.Fd()) != 0) throw TIoFailure{errno};
  if (!Lease.Unbroken()) return std::nullopt;
  if (!New.Name().empty()) {
    if (::rename(New.Name().c_str(), Name.c_str()) != 0) return std::nullopt;
    New.Renamed();
  } else {
    // Linked under a name of its own first: a kill before the rename leaves that name,
    // which the next recording removes.
    const std::string Link = NewLogName(Name, Old);
    const std::string FdName = "/proc/self/fd/" + std::to_string(New.Fd());
    if (::linkat(AT_FDCWD, FdName.c_str(), AT_FDCWD, Link.c_str(), AT_SYMLINK_FOLLOW) != 0) return std::nullopt;
    if (::rename(Link.c_str(), Name.c_str()) != 0) {
      ::unlink(Link.c_str());
      return std::nullopt;
    }
  }
  SyncFolder(Name);
  return Stamp(New.Fd());
}

}  // namespace

struct stat ReplaceLog(const TLogFile& Log, const TLogEdit& Edit) {
  const std::string Name = Log.KernelName();
  try {
    TScratch New(Name, Log.Stat());
    const off_t OldSize = Log.Stat().st_size;
    const off_t HeadSize = static_cast<off_t>(Edit.Head.size());
    TOutFile Out(New.Fd(), Log.Fd(), static_cast<std::uint64_t>(OldSize), Edit.Head.size());
    TRewriter Rewriter(Edit, Out);
    for (off_t At = 0; At < OldSize;) {
      std::string Bytes = ReadAt(Log.Fd(), At, static_cast<std::size_t>(std::min<off_t>(OldSize - At, Chunk)));
      if (Bytes.empty()) break;
      Rewriter.Feed(Bytes);
      At += static_cast<off_t>(Bytes.size());
    }
    Rewriter.Finish();
    const off_t NewSize = static_cast<off_t>(Out.Offset());
    const off_t Diff = static_cast<off_t>(Out.Difference());

    // When only bytes after the old records change (an append, a new page tail), the
    // old records stay where they are and the rest is patched in place. Any other
    // change takes a new file renamed over the log or, where that would change more
    // than the content, a patch in place whose old bytes the journal keeps.
    const bool RecordsStay = OldSize - Diff <= static_cast<off_t>(Edit.Tail.size());
    if (!RecordsStay) {
      WriteAt(New.Fd(), 0, Edit.Head);
      if (Diff > HeadSize) CopyRange(Log.Fd(), New.Fd(), HeadSize, Diff - HeadSize);
      Truncate(New.Fd(), NewSize);
      if (auto After = Rename(Log, New, Name)) return *After;
    }
    return Patch(Log, Name, New.Fd(), NewSize, Diff, Edit.Head, !RecordsStay);
  } catch (const TIoFailure& F) {
    Log.Fail("Cannot write file", F.Err);
  } catch (const TForeignFile& F) {
    F.Fail(Log.Path());
  }
}

}  // namespace vmFile
