// The modules loaded in the process, so that a signal handler can name a crash's frames
// as module and offset (names of functions would need the symbol tables, which the
// handler must not read), and each module by its build ID, so that the binary or debug
// file of that very build is found later (quarvel-symbolize). The table is read while
// the process is sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcl/core/Crash.h"
#include "vcl/core/Export.h"

namespace vcl {

class QUARVEL_EXPORT TCrashModules {
 public:
  // Reads the modules loaded now.
  void Prepare();
  // Appends "libc.so.6+0x27305" (the offset from the module's load base, as debuggers
  // and addr2line take it), or "0x7f..." for an address in no module of the table, to
  // Out (capacity Size) and returns the new length; async-signal-safe.
  std::size_t AppendFrame(char* Out, std::size_t Length, std::size_t Size, const void* Address) const noexcept;
  // Appends a crash's frames, one a line: Before, "#3 libc.so.6+0x27305", After; where
  // frames were left out, a line "#16-#12359 (12344 frames left out)" in their place.
  // Then, once for each module the frames name that has a build ID, in the order of
  // their first frame, a line "libc.so.6 (build-id 4f2a...)".
  std::size_t AppendFrames(char* Out, std::size_t Length, std::size_t Size, const TCrash& Crash, const char* Before,
                           const char* After) const noexcept;
  // The most AppendFrames appends, when Before and After take Break bytes together.
  std::size_t LongestFrames(std::size_t Break) const noexcept;

 private:
  struct TModule {
    std::uintptr_t Base, Start, End;
    std::string Name;
    std::string BuildId;  // hex, as written
  };
  const TModule* ModuleOf(const void* Address) const noexcept;
  std::vector<TModule> FModules;
};

}  // namespace vcl
