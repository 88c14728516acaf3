// The fast path: a log as this process last left it gets only the new record (and a
// changed head or tail of the same length) written in place, whatever its size.
#pragma once

#include <sys/stat.h>

#include "LogEdit.h"
#include "LogFile.h"

namespace vmFile {

// Records Edit into Log when Log is still exactly as the last recording of this
// process left it; false, having written nothing, otherwise.
bool AppendToLeftLog(const TLogFile& Log, const TLogEdit& Edit);

// After a recording wrote Edit into the file that now has the status After.
void RememberLeft(const struct stat& After, const TLogEdit& Edit);
void ForgetLeft(const struct stat& St);

}  // namespace vmFile
