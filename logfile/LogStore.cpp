#include "LogStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "vcl/SysUtils.h"

namespace vmFile {

namespace {

std::string DirName(const std::string& Path) {
  std::string Dir = vcl::ExtractFilePath(Path);
  return Dir.empty() ? std::string("./") : Dir;
}

// The file a path designates: symbolic links followed, also a dangling one, whose
// target the recording then creates.
std::string FollowLinks(std::string Path) {
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return Path;
    char Buf[PATH_MAX];
    ssize_t N = ::readlink(Path.c_str(), Buf, sizeof Buf);
    if (N < 0 || N == static_cast<ssize_t>(sizeof Buf)) return Path;
    std::string Link(Buf, static_cast<std::size_t>(N));
    Path = Link.starts_with('/') ? Link : vcl::ExtractFilePath(Path) + Link;
  }
  return Path;
}

// Writes every byte and flushes it to the disk; false with errno set on failure. A
// device or a pipe has nothing to flush.
bool WriteAll(int Fd, const std::string& Bytes) {
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    Done += static_cast<std::size_t>(N);
  }
  return ::fsync(Fd) == 0 || errno == EINVAL;
}

}  // namespace

TLogStore::TLogStore(std::string Path) : FPath(std::move(Path)), FTarget(FollowLinks(FPath)) {
  // A constructor that throws runs no destructor: a descriptor left open would keep its
  // lock and make the next recording wait forever.
  try {
    Lock();
  } catch (...) {
    Close();
    throw;
  }
}

TLogStore::~TLogStore() { Close(); }

void TLogStore::Close() noexcept {
  // A log created only to hold the lock must not stay behind as an empty file.
  if (FCreated && !FSaved) ::unlink(FTarget.c_str());
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

void TLogStore::Lock() {
  for (;;) {
    FCreated = false;
    // Not blocking: a pipe in the log's place must not wait here for a writer.
    FFd = ::open(FTarget.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0 && errno == ENOENT) {
      FFd = ::open(FTarget.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FFd < 0 && errno == EEXIST) continue;
      FCreated = FFd >= 0;
      if (FFd < 0) throw vcl::EFCreateError(vcl::FileErrorText("Cannot create file", FPath, errno));
    }
    if (FFd < 0) throw vcl::EFOpenError(vcl::FileErrorText("Cannot open file", FPath, errno));
    struct stat Held {};
    ::fstat(FFd, &Held);
    if (S_ISDIR(Held.st_mode)) throw vcl::EFCreateError(vcl::FileErrorText("Cannot create file", FPath, EISDIR));
    while (::flock(FFd, LOCK_EX) != 0)
      if (errno != EINTR) throw vcl::EFOpenError(vcl::FileErrorText("Cannot lock file", FPath, errno));
    // Another process may have replaced or removed the file while this one waited:
    // the lock counts only on the file that the name designates now.
    struct stat Now {};
    if (::stat(FTarget.c_str(), &Now) == 0 && Now.st_dev == Held.st_dev && Now.st_ino == Held.st_ino) {
      FRegular = S_ISREG(Held.st_mode);
      return;
    }
    ::close(FFd);
    FFd = -1;
  }
}

void TLogStore::Load(vcl::TStringList& Lines) const {
  // A device or a pipe holds no log to read back (reading a terminal would wait for it).
  if (!FRegular) return Lines.Clear();
  std::string Bytes;
  char Buf[65536];
  for (off_t Offset = 0;;) {
    ssize_t N = ::pread(FFd, Buf, sizeof Buf, Offset);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw vcl::EFOpenError(vcl::FileErrorText("Cannot read file", FPath, errno));
    if (N == 0) break;
    Bytes.append(Buf, static_cast<std::size_t>(N));
    Offset += N;
  }
  Lines.SetText(Bytes);
}

void TLogStore::Save(const vcl::TStringList& Lines) {
  if (vcl::FileIsReadOnly(FTarget)) throw vcl::EFCreateError(vcl::FileErrorText("Cannot create file", FPath, EACCES));
  struct stat Old {};
  ::fstat(FFd, &Old);
  std::string Bytes = Lines.Text();
  // A device or a pipe (/dev/null, a terminal) is written to; replacing it would put a
  // plain file in its place. The read end held for the lock goes first, so that a pipe
  // nobody else reads is seen as such.
  if (!FRegular) {
    Close();
    return WriteInPlace(Bytes);
  }

  std::string Temp = DirName(FTarget) + ".quarvel-XXXXXX";
  int Fd = ::mkstemp(Temp.data());
  if (Fd < 0) {
    // A folder that takes no new file while the log itself may be written: the log
    // is rewritten where it stands.
    if (errno == EACCES || errno == EPERM) return WriteInPlace(Bytes);
    throw vcl::EFCreateError(vcl::FileErrorText("Cannot create file", FPath, errno));
  }
  bool Ok = ::fchmod(Fd, Old.st_mode & 07777) == 0;
  // Another owner's log keeps its owner where this process may give it away (root).
  if (Ok && (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid()) && ::fchown(Fd, Old.st_uid, Old.st_gid) != 0)
    Ok = errno == EPERM;
  Ok = Ok && WriteAll(Fd, Bytes);
  int Err = errno;
  if (::close(Fd) != 0 && Ok) {
    Ok = false;
    Err = errno;
  }
  if (Ok && ::rename(Temp.c_str(), FTarget.c_str()) != 0) {
    Ok = false;
    Err = errno;
  }
  if (!Ok) {
    ::unlink(Temp.c_str());
    throw vcl::EFCreateError(vcl::FileErrorText("Cannot write file", FPath, Err));
  }
  FSaved = true;
}

void TLogStore::WriteInPlace(const std::string& Bytes) {
  // A pipe that nobody reads fails at once instead of blocking the recording; the
  // writes themselves block as usual.
  int Fd = ::open(FTarget.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) throw vcl::EFCreateError(vcl::FileErrorText("Cannot create file", FPath, errno));
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  bool Ok = WriteAll(Fd, Bytes);
  int Err = errno;
  if (::close(Fd) != 0 && Ok) {
    Ok = false;
    Err = errno;
  }
  if (!Ok) throw vcl::EFCreateError(vcl::FileErrorText("Cannot write file", FPath, Err));
  FSaved = true;
}

}  // namespace vmFile
