/*
 * Looks up the effective user's password entry, growing a scratch buffer until it fits, then
 * copies the login name into the caller's buffer or reports the size it needs.
 */
#include "Windows.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vcl {

bool GetUserNameA(char* Buffer, std::uint32_t* Size) {
  if (!Buffer || !Size) return false;
  long Hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives no positive hint when the system sets no limit, so 1024 bytes is the starting
  // size.
  std::vector<char> Scratch(Hint > 0 ? static_cast<std::size_t>(Hint) : 1024);
  passwd Entry{};
  passwd* Found = nullptr;
  int Err;
  // ERANGE means the scratch buffer was too small, so it doubles (1024, 2048, …) and the lookup is
  // retried.
  while ((Err = ::getpwuid_r(::geteuid(), &Entry, Scratch.data(), Scratch.size(), &Found)) == ERANGE)
    Scratch.resize(Scratch.size() * 2);
  if (Err != 0 || !Found || !Found->pw_name) return false;
  std::size_t Needed = std::strlen(Found->pw_name) + 1;
  // Needed counts the terminating null, so the name "ann" needs 4.
  if (Needed > *Size) {
    *Size = static_cast<std::uint32_t>(Needed);
    return false;
  }
  std::memcpy(Buffer, Found->pw_name, Needed);
  *Size = static_cast<std::uint32_t>(Needed);
  return true;
}

}  // namespace vcl
