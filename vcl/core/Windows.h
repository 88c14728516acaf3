// The operating-system calls the components make, over POSIX.
#pragma once

#include <cstdint>

#include "vcl/core/Export.h"

namespace vcl {

// Copies the name of the effective user, null-terminated, into Buffer. *Size is the
// buffer's capacity on entry; on success it becomes the characters copied, the null
// included. Fails, leaving Buffer alone, when the user is unknown or the name and its
// null do not fit (*Size then holds the room needed, when known).
// Message-box flags and results, with their Windows values (Application->MessageBox).
inline constexpr int MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                     MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5;
inline constexpr int MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
                     MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40,
                     MB_ICONINFORMATION = 0x40;
inline constexpr int MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

QUARVEL_EXPORT bool GetUserNameA(char* Buffer, std::uint32_t* Size);

}  // namespace vcl
