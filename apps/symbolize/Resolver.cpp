#include "Resolver.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace symbolize {

namespace {

std::string Demangled(const char* Name) {
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Plain(abi::__cxa_demangle(Name, nullptr, nullptr, &Status), std::free);
  return Status == 0 && Plain ? Plain.get() : Name;
}

}  // namespace

// One module file reported alone, so that its addresses are its own.
struct TResolver::TSession {
  Dwfl_Callbacks Callbacks{};
  Dwfl* D = nullptr;
  Dwfl_Module* Module = nullptr;
  Dwarf_Addr Bias = 0;
  ~TSession() {
    if (D) dwfl_end(D);
  }
};

TResolver::TResolver(const std::vector<std::string>& DebugFolders) {
  // The debug file beside the binary, in .debug/ beside it, then under each debug folder
  // (by build ID, or by the binary's own path below it).
  FDebugPath = ":.debug";
  for (const std::string& Folder : DebugFolders) FDebugPath += ":" + Folder;
  FDebugPathPtr = FDebugPath.data();
}

TResolver::~TResolver() = default;

TPlace TResolver::Resolve(const std::string& Path, std::uint64_t Offset) {
  auto& S = FSessions[Path];
  if (!S) {
    S = std::make_unique<TSession>();
    S->Callbacks.find_elf = dwfl_build_id_find_elf;
    S->Callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    S->Callbacks.section_address = dwfl_offline_section_address;
    S->Callbacks.debuginfo_path = &FDebugPathPtr;
    S->D = dwfl_begin(&S->Callbacks);
    if (S->D) {
      S->Module = dwfl_report_offline(S->D, Path.c_str(), Path.c_str(), -1);
      dwfl_report_end(S->D, nullptr, nullptr);
      if (S->Module && !dwfl_module_getelf(S->Module, &S->Bias)) S->Module = nullptr;
    }
  }
  TPlace P;
  if (!S->Module) return P;
  const Dwarf_Addr Pc = Offset + S->Bias;
  if (const char* Symbol = dwfl_module_addrname(S->Module, Pc)) {
    // Without its version ("__libc_start_main@@GLIBC_2.34").
    std::string Name = Symbol;
    Name.erase(std::min(Name.find('@'), Name.size()));
    P.Function = Demangled(Name.c_str());
  }
  if (Dwfl_Line* L = dwfl_module_getsrc(S->Module, Pc)) {
    int Line = 0;
    if (const char* File = dwfl_lineinfo(L, nullptr, &Line, nullptr, nullptr, nullptr); File && Line > 0) {
      // A name relative to the folder it was compiled in is made whole.
      std::filesystem::path Name = File;
      if (const char* Dir = dwfl_line_comp_dir(L); Dir && Name.is_relative()) Name = std::filesystem::path(Dir) / Name;
      P.File = Name.lexically_normal().string();
      P.Line = Line;
    }
  }
  return P;
}

}  // namespace symbolize
