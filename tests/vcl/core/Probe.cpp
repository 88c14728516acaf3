// Started by the tests as a process of its own, it prints what that process sees:
//   vcl_probe username     "<result> <size> <zero bytes left>", then the name, after the
//                          hub's call (a buffer of 256 zeroed bytes, capacity 255)
//   vcl_probe application  the application's ExeName, then its Title
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "vcl/core/Application.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/Windows.h"

int main(int argc, char** argv) {
  std::string_view Mode = argc > 1 ? argv[1] : "";
  if (Mode == "username") {
    char Buffer[256] = {};
    std::uint32_t Size = 255;
    bool Ok = vcl::GetUserNameA(Buffer, &Size);
    auto Zeros = std::count(std::begin(Buffer), std::end(Buffer), '\0');
    std::printf("%d %u %ld\n%s\n", Ok ? 1 : 0, static_cast<unsigned>(Size), static_cast<long>(Zeros),
                vcl::StrPas(Buffer).c_str());
    return 0;
  }
  if (Mode == "application") {
    std::printf("%s\n%s\n", vcl::Application->ExeName().c_str(), vcl::Application->Title().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: vcl_probe username|application\n");
  return 2;
}
