// Files a recorder opens beside a log: the undo journal, the new copy, the spool. The
// log's folder may be shared with other users, who can plant anything at those names:
// a link to a file of ours, a named pipe, a file whose contents they chose.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "vcl/core/Export.h"

namespace vmFile {

// Something stands at the name of a file beside a log that is not the recorder's own:
// it is left alone, and Why says what it is.
struct TForeignFile {
  std::string Path;
  std::string Why;
  // The platform's error for a recording into Log that stopped at it.
  [[noreturn]] void Fail(const std::string& Log) const;
};

// A file the recorder may trust: a regular file with no other name, of Owner or of
// this process's user, that neither its group nor others may write.
QUARVEL_EXPORT bool OwnFile(const struct stat& St, uid_t Owner);

// Opens Path (an access mode, O_CREAT | O_EXCL or O_APPEND may be added) without
// following a link and without blocking on a pipe. -1 with errno set when it cannot be
// opened (ENOENT: nothing there; EEXIST: O_EXCL and something there); throws
// TForeignFile when what it opened is not OwnFile, which it then closes untouched.
QUARVEL_EXPORT int OpenBeside(const std::string& Path, int Flags, uid_t Owner, mode_t Mode = 0600);

// What stands at Path, for the error of a name taken by something else.
QUARVEL_EXPORT TForeignFile Describe(const std::string& Path, uid_t Owner);

// Removes a leftover of ours at Path (a plain file of Owner or of this process's
// user); anything else there stays.
void RemoveOwn(const std::string& Path, uid_t Owner);

// The folder of a file name, with its trailing slash; "./" for a bare name.
std::string FolderOf(const std::string& Name);

// A folder in which its group or others may create and remove names.
QUARVEL_EXPORT bool SharedFolder(const struct stat& Folder);

}  // namespace vmFile
