// One recording's way into its log: locked against other processes, fast when the log
// is as this process left it, copying otherwise, and never leaving a log half written.
#pragma once

#include <string>

#include "LogEdit.h"

namespace vmFile {

// Puts Edit into the log at Path: the new head and tail around the old lines that
// the format keeps, and the record after them. A device or a pipe gets the edit alone.
// Errors are the platform's file errors naming Path; the log then keeps its content.
void RecordInto(const std::string& Path, const TLogEdit& Edit);

}  // namespace vmFile
