#include "ModuleFiles.h"

#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

namespace symbolize {

std::string FileBuildId(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return {};
  std::string Hex;
  elf_version(EV_CURRENT);
  if (Elf* E = elf_begin(Fd, ELF_C_READ_MMAP, nullptr)) {
    const void* Id = nullptr;
    const ssize_t N = dwelf_elf_gnu_build_id(E, &Id);
    for (ssize_t I = 0; I < N; ++I) {
      const auto B = static_cast<const unsigned char*>(Id)[I];
      Hex += "0123456789abcdef"[B >> 4];
      Hex += "0123456789abcdef"[B & 15];
    }
    elf_end(E);
  }
  ::close(Fd);
  return Hex;
}

TModuleFiles::TModuleFiles(std::vector<std::string> Folders, std::vector<std::string> DebugFolders)
    : FFolders(std::move(Folders)), FDebugFolders(std::move(DebugFolders)) {}

std::string TModuleFiles::Find(const std::string& Name, const std::string& BuildId) const {
  if (Name.empty() || BuildId.size() < 3 || Name.find('/') != std::string::npos) return {};
  // The binary first: its debug file is found from it, by build ID or by its link.
  for (const std::string& Folder : FFolders) {
    const std::string Path = Folder + "/" + Name;
    if (FileBuildId(Path) == BuildId) return Path;
  }
  // Then what a debug folder keeps by build ID: ab/cdef... the binary, ab/cdef....debug
  // its debug file, which holds the symbols and lines by itself.
  for (const std::string& Folder : FDebugFolders) {
    const std::string Base = Folder + "/.build-id/" + BuildId.substr(0, 2) + "/" + BuildId.substr(2);
    for (const std::string& Path : {Base, Base + ".debug"})
      if (FileBuildId(Path) == BuildId) return Path;
  }
  return {};
}

}  // namespace symbolize
