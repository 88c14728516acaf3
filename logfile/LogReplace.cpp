#include "LogReplace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "LogIo.h"
#include "LogRewrite.h"
#include "vcl/core/SysUtils.h"

namespace vmFile {

namespace {

constexpr std::size_t Chunk = 1 << 16;
// Up to this many differing bytes at the end are patched in place rather than the
// whole log replaced: an append, a new page tail.
constexpr off_t PatchLimit = 1 << 20;

// A file with no name, gone with its descriptor whatever happens to the process: a
// killed recording leaves nothing behind.
class TScratch {
 public:
  // In Folder when it takes one, else in the temporary folder.
  explicit TScratch(const std::string& Folder) {
    if (!Folder.empty()) FFd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    FInFolder = FFd >= 0;
    if (FFd < 0) {
      const char* Tmp = ::getenv("TMPDIR");
      FFd = ::open(Tmp && *Tmp ? Tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }
    if (FFd < 0) {
      std::string Name = std::string(::getenv("TMPDIR") && *::getenv("TMPDIR") ? ::getenv("TMPDIR") : "/tmp") +
                         "/.quarvel-scratch-XXXXXX";
      FFd = ::mkstemp(Name.data());
      if (FFd >= 0) ::unlink(Name.c_str());
    }
    if (FFd < 0) throw TIoFailure{errno};
  }
  ~TScratch() { ::close(FFd); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  int Fd() const { return FFd; }
  bool InFolder() const { return FInFolder; }

 private:
  int FFd = -1;
  bool FInFolder = false;
};

// The name a new log has for the instant between linking it into the folder and
// renaming it over the log. Only the holder of the log's lock uses it, so one found
// there was left by a killed recording.
std::string LinkName(const std::string& Name) {
  const std::string Folder = vcl::ExtractFilePath(Name);
  return Folder + "." + Name.substr(Folder.size()) + ".quarvel-new";
}

// Writes the new bytes over the old ones: those from Diff on, which New holds at their
// offsets, and the new head. Everything it overwrites is saved first and put back if a
// write fails, so a failed recording leaves the old log whole, and nothing is cut
// before the new content is in place.
struct stat Patch(const TLogFile& Log, int New, off_t NewSize, off_t Diff, const std::string& Head) {
  const int Fd = Log.Fd();
  const off_t OldSize = Log.Stat().st_size;
  TScratch Saved("");
  const std::string OldHead = ReadAt(Fd, 0, Head.size());
  CopyRange(Fd, Saved.Fd(), Diff, OldSize - Diff);
  try {
    CopyRange(New, Fd, Diff, NewSize - Diff);
    if (NewSize < OldSize) Truncate(Fd, NewSize);
    if (OldHead != Head) WriteAt(Fd, 0, Head);
    Sync(Fd);
  } catch (const TIoFailure& F) {
    try {
      CopyRange(Saved.Fd(), Fd, Diff, OldSize - Diff);
      Truncate(Fd, OldSize);
      WriteAt(Fd, 0, OldHead);
      Sync(Fd);
    } catch (const TIoFailure&) {
    }
    throw;
  }
  return Stamp(Fd);
}

// Puts the new file in the log's place, when that changes nothing but the content: the
// log has no other name, no descriptor of this process holds it, and its owner, group
// and mode carry over. Empty when it cannot.
std::optional<struct stat> Rename(const TLogFile& Log, const TScratch& New, const std::string& Name) {
  const struct stat& Old = Log.Stat();
  if (!New.InFolder() || Name.empty() || Old.st_nlink != 1 || Log.HeldElsewhere()) return std::nullopt;
  if (::geteuid() != 0 && ::geteuid() != Old.st_uid) return std::nullopt;
  if ((Old.st_uid != ::geteuid() || Old.st_gid != ::getegid()) && ::fchown(New.Fd(), Old.st_uid, Old.st_gid) != 0)
    return std::nullopt;
  if (::fchmod(New.Fd(), Old.st_mode & 07777) != 0) return std::nullopt;
  if (::fsync(New.Fd()) != 0) throw TIoFailure{errno};
  const std::string Link = LinkName(Name);
  const std::string FdName = "/proc/self/fd/" + std::to_string(New.Fd());
  if (::linkat(AT_FDCWD, FdName.c_str(), AT_FDCWD, Link.c_str(), AT_SYMLINK_FOLLOW) != 0) return std::nullopt;
  if (::rename(Link.c_str(), Name.c_str()) != 0) {
    ::unlink(Link.c_str());
    return std::nullopt;
  }
  SyncFolder(Name);
  return Stamp(New.Fd());
}

}  // namespace

struct stat ReplaceLog(const TLogFile& Log, const TLogEdit& Edit) {
  const std::string Name = Log.KernelName();
  try {
    if (!Name.empty()) ::unlink(LinkName(Name).c_str());
    TScratch New(Name.empty() ? std::string() : vcl::ExtractFilePath(Name));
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

    // Most logs differ from their successor only in the head and at the end: those
    // bytes are patched in place. A log changed all through is replaced whole, where
    // that changes nothing but its content.
    if (OldSize - Diff > PatchLimit) {
      WriteAt(New.Fd(), 0, Edit.Head);
      if (Diff > HeadSize) CopyRange(Log.Fd(), New.Fd(), HeadSize, Diff - HeadSize);
      Truncate(New.Fd(), NewSize);
      if (auto After = Rename(Log, New, Name)) return *After;
    }
    return Patch(Log, New.Fd(), NewSize, Diff, Edit.Head);
  } catch (const TIoFailure& F) {
    Log.Fail("Cannot write file", F.Err);
  }
}

}  // namespace vmFile
