// Files a recorder opens beside a log: the undo journal, the new copy, the spool. The
// log's folder may be shared with other users, who can plant anything at those names:
// a link to a file of ours, a named pipe, a file whose contents they chose.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vcl/core/SysUtils.h"

namespace vmFile {

// Something stands at the name of a file beside a log that is not the recorder's own:
// it is left alone, and Why says what it is.
struct TForeignFile {
  std::string Path;
  std::string Why;
  // The platform's error for a recording into Log that stopped at it.
  [[noreturn]] void Fail(const std::string& Log) const;
};

// What stands at Path, for the error of a name taken by something else.
TForeignFile Describe(const std::string& Path, uid_t Owner);

namespace beside_detail {

// Why St cannot be trusted; empty when it can.
inline std::string Distrust(const struct stat& St, uid_t Owner) {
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

}  // namespace beside_detail

inline void TForeignFile::Fail(const std::string& Log) const {
  throw vcl::EFCreateError("Cannot write file \"" + Log + "\". \"" + Path + "\" beside it is " + Why +
                           ": it was left alone, and so was the log");
}

// A file the recorder may trust: a regular file with no other name, of Owner or of
// this process's user, that neither its group nor others may write.
inline bool OwnFile(const struct stat& St, uid_t Owner) { return beside_detail::Distrust(St, Owner).empty(); }

// Opens Path (an access mode, O_CREAT | O_EXCL or O_APPEND may be added) without
// following a link and without blocking on a pipe. -1 with errno set when it cannot be
// opened (ENOENT: nothing there; EEXIST: O_EXCL and something there); throws
// TForeignFile when what stands there is not OwnFile, which it then leaves untouched.
inline int OpenBeside(const std::string& Path, int Flags, uid_t Owner, mode_t Mode = 0600) {
  const int Fd = ::open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, Mode);
  if (Fd < 0) {
    // O_NOFOLLOW fails on a link, a write open on a folder: both are foreign things.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) throw Describe(Path, Owner);
    // Refused access to what stands there (not to the folder): another user's file.
    struct stat St {};
    const int Err = errno;
    if ((Err == EACCES || Err == EPERM) && ::lstat(Path.c_str(), &St) == 0) throw Describe(Path, Owner);
    errno = Err;
    return -1;
  }
  struct stat St {};
  std::string Why = ::fstat(Fd, &St) == 0 ? beside_detail::Distrust(St, Owner) : "unreadable";
  if (Why.empty()) return Fd;
  ::close(Fd);
  throw TForeignFile{Path, Why + ", not the recorder's own"};
}

inline TForeignFile Describe(const std::string& Path, uid_t Owner) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return {Path, "gone while it was looked at"};
  std::string Why = beside_detail::Distrust(St, Owner);
  return {Path, (Why.empty() ? "a file made by another process meanwhile" : Why) + ", not the recorder's own"};
}

// Removes a leftover of ours at Path (a plain file of Owner or of this process's
// user); anything else there stays.
inline void RemoveOwn(const std::string& Path, uid_t Owner) {
  struct stat St {};
  // Only the name goes, never a byte of the file: a plain file of the log's owner or ours
  // is enough, whatever its mode and links.
  if (::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && (St.st_uid == Owner || St.st_uid == ::geteuid()))
    ::unlink(Path.c_str());
}

// The folder of a file name, with its trailing slash; "./" for a bare name.
inline std::string FolderOf(const std::string& Name) {
  const std::string Folder = vcl::ExtractFilePath(Name);
  return Folder.empty() ? "./" : Folder;
}

// A folder in which its group or others may create and remove names.
inline bool SharedFolder(const struct stat& Folder) { return (Folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace vmFile
