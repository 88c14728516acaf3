// Names an offset in a module file: its function, and file and line where debug
// information is found (in the file, or in its debug file: by build ID under the debug
// folders, or by its debug link beside it, in .debug/ beside it, or under a debug folder).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace symbolize {

struct TPlace {
  std::string Function;  // demangled; empty when no symbol covers the offset
  std::string File;      // empty without line information
  int Line = 0;
};

class TResolver {
 public:
  explicit TResolver(const std::vector<std::string>& DebugFolders);
  ~TResolver();
  TResolver(const TResolver&) = delete;
  TResolver& operator=(const TResolver&) = delete;
  // Offset: from the module's load base, as the crash record gives it.
  TPlace Resolve(const std::string& Path, std::uint64_t Offset);

 private:
  struct TSession;
  std::string FDebugPath;  // libdwfl's search path, kept alive for its callbacks
  char* FDebugPathPtr = nullptr;
  std::map<std::string, std::unique_ptr<TSession>> FSessions;
};

}  // namespace symbolize
