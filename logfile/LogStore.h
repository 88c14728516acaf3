// One recording's access to a log file: exclusive across processes from reading to
// writing, and a write that leaves either the old log or the new one, whole.
#pragma once

#include <string>

#include "vcl/Classes.h"

namespace vmFile {

class TLogStore {
 public:
  // Follows symbolic links to the file itself, then waits for the lock on it. A log
  // that does not exist yet is created empty to hold the lock; it goes again unless
  // Save succeeds. Fails, creating nothing, when the folder does not exist.
  explicit TLogStore(std::string Path);
  ~TLogStore();
  TLogStore(const TLogStore&) = delete;
  TLogStore& operator=(const TLogStore&) = delete;

  // The log's lines as they stand under the lock; none for a new log.
  void Load(vcl::TStringList& Lines) const;
  // Replaces the log with Lines through a temporary file renamed over it, keeping the
  // log's permissions and owner. A log whose permission bits grant no write is refused.
  // A device or a pipe is written to, never replaced, and reads as empty.
  void Save(const vcl::TStringList& Lines);

 private:
  void Lock();
  void Close() noexcept;  // gives up the descriptor and a log created only for the lock
  void WriteInPlace(const std::string& Bytes);

  std::string FPath;    // as the caller named it, for messages
  std::string FTarget;  // the file itself, links followed
  int FFd = -1;
  bool FRegular = true;  // false for a device or a pipe in the log's place
  bool FCreated = false;
  bool FSaved = false;
};

}  // namespace vmFile
