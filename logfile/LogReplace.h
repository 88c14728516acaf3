// The copying path, for a log this process did not leave as it is now: the log is read
// once, streaming, and the new log compared with it as it is produced; only the bytes
// that differ are written in place, or a new file beside it takes the log's place.
#pragma once

#include <sys/stat.h>

#include "LogEdit.h"
#include "LogFile.h"

namespace vmFile {

// Records Edit into Log; returns the status of the file that holds the log afterwards.
// On failure the log keeps its old content.
struct stat ReplaceLog(const TLogFile& Log, const TLogEdit& Edit);

}  // namespace vmFile
