// What a recording keeps while it overwrites bytes of its log in place: the old bytes,
// so that a failed write puts them back and the next recording puts back what a killed
// one left half overwritten. Kept in a journal beside the log, in the same folder, and
// in memory only where that folder takes no new file.
#pragma once

#include <sys/types.h>

#include <string>

#include "LogFile.h"

namespace vmFile {

// The names a recording may leave beside the log Name (the kernel's name for it, St
// its status): the new log for the instant between linking it and renaming it over the
// log, and the journal. Hidden, and named after the file rather than the name, so that
// every name of the log in one folder finds the same journal and a name of any length
// leaves room for the suffix.
std::string NewLogName(const std::string& Name, const struct stat& St);
std::string JournalName(const std::string& Name, const struct stat& St);

// Puts back what a killed recording overwrote, from the journal it left, and removes
// what it left beside the log. Every recording calls it once it holds the lock. A
// journal is replayed only when it proves it was made for this very file as it stands
// (its birth, its size, the bytes the recording left alone) by the log's owner or this
// process's user; one of ours that does not is removed. Throws TIoFailure when a
// journal is there that cannot be replayed and removed (recording on would let a later
// replay take the new record away again), and TForeignFile when something else stands
// at the journal's name.
void Recover(TLogFile& Log, const std::string& Name);

class TUndo {
 public:
  // Saves the log's first HeadSize bytes and its bytes from From to its end, before the
  // log becomes NewSize bytes long. With Journal and a name, they go to the journal, on
  // the disk with its name before this returns; else, or when the folder takes no new
  // file, to memory. Throws TIoFailure, and TForeignFile when something else stands at
  // the journal's name.
  TUndo(const TLogFile& Log, const std::string& Name, off_t From, std::size_t HeadSize, off_t NewSize, bool Journal);
  ~TUndo();
  TUndo(const TUndo&) = delete;
  TUndo& operator=(const TUndo&) = delete;

  // A kill from now on is repaired by the next recording.
  bool Journaled() const { return !FJournal.empty(); }
  // The old bytes back in the log, on the disk; the journal stays until Done.
  void Restore() const;
  // The log holds what it should, on the disk: the journal goes, and its removal
  // reaches the disk before the recording reports anything.
  void Done();

 private:
  const TLogFile& FLog;
  std::string FJournal;  // its name; empty when held in memory
  int FFd = -1;
};

}  // namespace vmFile
