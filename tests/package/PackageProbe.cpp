// Loads a library as a bare host does, linked with no library of the project: prints
// the loader's complaint and exits 1, or prints the run-time package it brought in.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    std::printf("%s\n", dlerror());
    return 1;
  }
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void*) -> int {
        if (Info->dlpi_name && std::strstr(Info->dlpi_name, "/libVCL")) std::printf("%s\n", Info->dlpi_name);
        return 0;
      },
      nullptr);
  return 0;
}
