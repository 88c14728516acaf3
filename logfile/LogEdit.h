// What one recording puts into its log, as bytes: the new head, the new record and the
// new tail. The rest of the log is the old lines the format keeps.
#pragma once

#include <string>

namespace vmFile {

struct TLogEdit {
  bool Html = false;   // the page format; else the text log
  std::string Head;    // the header line or the page head, every line ended by CR LF
  std::string Record;  // the record line or data row, ended by CR LF
  std::string Tail;    // the page tail; empty for the text log

  std::string Whole() const { return Head + Record + Tail; }
};

// A system call of the recording failed with Err; the recording turns it into the
// platform's error naming the log.
struct TIoFailure {
  int Err;
};

// True when Bytes holds a single line break, CR LF at its very end: read back, it is
// one line and nothing in it changes.
bool IsOneLine(const std::string& Bytes);

}  // namespace vmFile
