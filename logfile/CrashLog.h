// The crash record: one record that a crash signal's handler appends to the active
// hub's log with async-signal-safe calls only. Everything it needs (the log's path and
// format, the fixed fields, the page head and tail) is prepared beforehand, while the
// process is sound.
#pragma once

#include <string>

#include "vcl/core/Crash.h"
#include "vcl/core/Export.h"

namespace vmFile {

class TVelmarFile;

// Prepares the record for Recorder's log with the user's name and remark given; an
// inactive or null Recorder leaves nothing to record. Replaces the previous preparation.
QUARVEL_EXPORT void PrepareCrashRecord(const TVelmarFile* Recorder, const std::string& UserName,
                                       const std::string& UserRemark);
QUARVEL_EXPORT void ClearCrashRecord();

// The writer for the signal handler: appends the prepared record, its Class the
// signal's name, its Message the crash's description.
QUARVEL_EXPORT void WriteCrashRecord(const vcl::TCrash& Crash) noexcept;

// Marks a recording under way on the calling thread: a crash in its midst leaves the
// log as a kill at that point would (the store's guarantees), and only reports on
// standard error.
class QUARVEL_EXPORT TRecordingMark {
 public:
  TRecordingMark() noexcept;
  ~TRecordingMark();
  TRecordingMark(const TRecordingMark&) = delete;
  TRecordingMark& operator=(const TRecordingMark&) = delete;

 private:
  long FPrevious;
};

}  // namespace vmFile
