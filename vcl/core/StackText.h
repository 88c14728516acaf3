// Stacks as text: function names, and file and line where debug information exists,
// read by elfutils' libdw from the running process's modules.
#pragma once

#include <string>

#include "vcl/core/Export.h"
#include "Stacks.h"

namespace vcl {

// One line per frame, innermost first, each ended by a line break:
// "#0 Function(int) at /src/file.cpp:12", or "#0 Function (module+0x1a2b)" without line
// information, or "#0 0x7f... (module)" without a symbol.
QUARVEL_EXPORT std::string StackText(const vcl::TStackFrames& Frames);

}  // namespace vcl
