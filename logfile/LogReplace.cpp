#include "LogReplace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "LogIo.h"
#include "LogRewrite.h"
#include "vcl/SysUtils.h"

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

// The first offset from From at which the two files differ; the shorter size when one
// is a prefix of the other.
off_t FirstDifference(int A, int B, off_t From, off_t SizeA, off_t SizeB) {
  const off_t End = std::min(SizeA, SizeB);
  for (off_t At = From; At < End;) {
    const std::size_t N = static_cast<std::size_t>(std::min<off_t>(End - At, Chunk));
    const std::string X = ReadAt(A, At, N), Y = ReadAt(B, At, N);
    if (X.size() != N || Y.size() != N) return At;
    if (X != Y) {
      std::size_t I = 0;
      while (X[I] == Y[I]) ++I;
      return At + static_cast<off_t>(I);
    }
    At += static_cast<off_t>(N);
  }
  return End;
}

// Writes the new bytes over the old ones: those from Diff on and, when HeadSize is
// not zero, the head. Everything it overwrites is saved first and put back if a write
// fails, so a failed recording leaves the old log whole, and nothing is cut before
// the new content is in place.
struct stat Patch(const TLogFile& Log, int New, off_t NewSize, off_t Diff, std::size_t HeadSize) {
  const int Fd = Log.Fd();
  const off_t OldSize = Log.Stat().st_size;
  TScratch Saved("");
  const std::string OldHead = ReadAt(Fd, 0, HeadSize);
  CopyRange(Fd, Saved.Fd(), Diff, OldSize - Diff);
  try {
    CopyRange(New, Fd, Diff, NewSize - Diff);
    if (NewSize < OldSize) Truncate(Fd, NewSize);
    if (HeadSize) WriteAt(Fd, 0, ReadAt(New, 0, HeadSize));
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
  struct stat After {};
  ::fstat(Fd, &After);
  return After;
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
  // The rename itself on the disk.
  if (int Dir = ::open(vcl::ExtractFilePath(Name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
  struct stat After {};
  ::fstat(New.Fd(), &After);
  return After;
}

}  // namespace

struct stat ReplaceLog(const TLogFile& Log, const TLogEdit& Edit) {
  const std::string Name = Log.KernelName();
  try {
    if (!Name.empty()) ::unlink(LinkName(Name).c_str());
    TScratch New(Name.empty() ? std::string() : vcl::ExtractFilePath(Name));
    TOutFile Out(New.Fd());
    TRewriter Rewriter(Edit, Out);
    const off_t OldSize = Log.Stat().st_size;
    for (off_t At = 0; At < OldSize;) {
      std::string Bytes = ReadAt(Log.Fd(), At, static_cast<std::size_t>(std::min<off_t>(OldSize - At, Chunk)));
      if (Bytes.empty()) break;
      Rewriter.Feed(Bytes);
      At += static_cast<off_t>(Bytes.size());
    }
    Rewriter.Finish();
    const off_t NewSize = static_cast<off_t>(Out.Offset());

    // Most logs differ from their successor only in the head and at the end.
    const off_t HeadSize = static_cast<off_t>(Edit.Head.size());
    off_t Diff = FirstDifference(Log.Fd(), New.Fd(), 0, OldSize, NewSize);
    std::size_t PatchHead = 0;
    if (Diff < HeadSize && HeadSize <= std::min(OldSize, NewSize)) {
      Diff = FirstDifference(Log.Fd(), New.Fd(), HeadSize, OldSize, NewSize);
      PatchHead = Edit.Head.size();
    }
    if (OldSize - Diff > PatchLimit)
      if (auto After = Rename(Log, New, Name)) return *After;
    return Patch(Log, New.Fd(), NewSize, Diff, PatchHead);
  } catch (const TIoFailure& F) {
    Log.Fail("Cannot write file", F.Err);
  }
}

}  // namespace vmFile
