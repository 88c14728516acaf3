// The operating-system calls the components make, over POSIX.
#pragma once

#include <cstdint>

#include "Export.h"

namespace vcl {

// Copies the name of the effective user, null-terminated, into Buffer. *Size is the
// buffer's capacity on entry; on success it becomes the characters copied, the null
// included. Fails, leaving Buffer alone, when the user is unknown or the name and its
// null do not fit (*Size then holds the room needed, when known).
QUARVEL_EXPORT bool GetUserNameA(char* Buffer, std::uint32_t* Size);

}  // namespace vcl
