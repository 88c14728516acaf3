#include "LogBeside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vcl/core/SysUtils.h"

namespace vmFile {

namespace {

// Why St cannot be trusted; empty when it can.
std::string Distrust(const struct stat& St, uid_t Owner) {
  if (S_ISLNK(St.st_mode)) return "a symbolic link";
  if (S_ISFIFO(St.st_mode)) return "a named pipe";
  if (S_ISDIR(St.st_mode)) return "a folder";
  if (S_ISSOCK(St.st_mode)) return "a socket";
  if (!S_ISREG(St.st_mode)) return "a device";
  if (St.st_uid != Owner && St.st_uid != ::geteuid()) return "a file of user " + std::to_string(St.st_uid);
  if (St.st_mode & (S_IWGRP | S_IWOTH)) return "a file its group or others may write";
  if (St.st_nlink != 1) return "a file with other names";
  return {};
}

}  // namespace

void TForeignFile::Fail(const std::string& Log) const {
  throw vcl::EFCreateError("Cannot write file \"" + Log + "\". \"" + Path + "\" beside it is " + Why +
                           ": it was left alone, and so was the log");
}

bool OwnFile(const struct stat& St, uid_t Owner) { return Distrust(St, Owner).empty(); }

int OpenBeside(const std::string& Path, int Flags, uid_t Owner, mode_t Mode) {
  const int Fd = ::open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, Mode);
  if (Fd < 0) {
    // O_NOFOLLOW fails on a link, a write open on a folder: both are foreign things.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) throw Describe(Path, Owner);
    return -1;
  }
  struct stat St {};
  std::string Why = ::fstat(Fd, &St) == 0 ? Distrust(St, Owner) : "unreadable";
  if (Why.empty()) return Fd;
  ::close(Fd);
  throw TForeignFile{Path, Why + ", not the recorder's own"};
}

TForeignFile Describe(const std::string& Path, uid_t Owner) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return {Path, "gone while it was looked at"};
  std::string Why = Distrust(St, Owner);
  return {Path, (Why.empty() ? "a file made by another process meanwhile" : Why) + ", not the recorder's own"};
}

void RemoveOwn(const std::string& Path, uid_t Owner) {
  struct stat St {};
  // Only the name goes, never a byte of the file: a plain file of the log's owner or ours
  // is enough, whatever its mode and links.
  if (::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && (St.st_uid == Owner || St.st_uid == ::geteuid()))
    ::unlink(Path.c_str());
}

std::string FolderOf(const std::string& Name) {
  const std::string Folder = vcl::ExtractFilePath(Name);
  return Folder.empty() ? "./" : Folder;
}

bool SharedFolder(const struct stat& Folder) { return (Folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace vmFile
