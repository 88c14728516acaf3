// Finds the file of a module of a given build: the binary in the folders searched, or,
// failing that, the binary or debug file that a debug folder keeps under its build ID.
#pragma once

#include <string>
#include <vector>

namespace symbolize {

// The build ID of an ELF file in hex; empty when it is none or has none.
std::string FileBuildId(const std::string& Path);

class TModuleFiles {
 public:
  TModuleFiles(std::vector<std::string> Folders, std::vector<std::string> DebugFolders);
  // The path of Name's binary (or its debug file) whose build ID is BuildId; empty when
  // none is found.
  std::string Find(const std::string& Name, const std::string& BuildId) const;

 private:
  std::vector<std::string> FFolders, FDebugFolders;
};

}  // namespace symbolize
