/*
 * Turns captured return addresses into text, one line per frame. StackText runs every call through
 * a single TSymbolizer under one mutex. That symbolizer holds a TLibDw, which loads libdw by
 * dlopen, and a libdw session covering the running process's modules. Each frame is resolved to
 * its module, its symbol and its source line where debug information allows. Anything missing
 * falls back to hexadecimal addresses or module offsets. An address that lies in no known module
 * triggers one rebuild of the session before the fallback is used.
 */
#include "StackText.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vcl {

namespace {

// __cxa_demangle returns a malloc'd buffer, which std::free releases. A nonzero status, as for a
// plain C name, returns the input unchanged.
std::string Demangled(const char* Name) {
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Plain(abi::__cxa_demangle(Name, nullptr, nullptr, &Status), std::free);
  return Status == 0 && Plain ? Plain.get() : Name;
}

std::string Hex(std::uint64_t Value) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "0x%llx", static_cast<unsigned long long>(Value));
  return Buf;
}

// libdw is loaded when a stack is first read, so that a program (or a package) that never
// reads one does not load it and its compression libraries.
struct TLibDw {
  decltype(&dwfl_begin) Begin = nullptr;
  decltype(&dwfl_end) End = nullptr;
  decltype(&dwfl_linux_proc_report) ProcReport = nullptr;
  decltype(&dwfl_report_end) ReportEnd = nullptr;
  decltype(&dwfl_addrmodule) AddrModule = nullptr;
  decltype(&dwfl_module_info) ModuleInfo = nullptr;
  decltype(&dwfl_module_addrname) AddrName = nullptr;
  decltype(&dwfl_module_getsrc) GetSrc = nullptr;
  decltype(&dwfl_lineinfo) LineInfo = nullptr;
  decltype(&dwfl_linux_proc_find_elf) FindElf = nullptr;
  decltype(&dwfl_standard_find_debuginfo) FindDebugInfo = nullptr;
  bool Loaded = false;

  TLibDw() {
    void* Lib = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!Lib) return;
    // Casts each dlsym result to the member's own pointer type and reports whether it was found.
    // The chain below stops at the first missing symbol, which leaves Loaded false.
    auto Get = [Lib](auto& Fn, const char* Name) { Fn = reinterpret_cast<std::remove_reference_t<decltype(Fn)>>(::dlsym(Lib, Name)); return Fn != nullptr; };
    Loaded = Get(Begin, "dwfl_begin") && Get(End, "dwfl_end") && Get(ProcReport, "dwfl_linux_proc_report") &&
             Get(ReportEnd, "dwfl_report_end") && Get(AddrModule, "dwfl_addrmodule") &&
             Get(ModuleInfo, "dwfl_module_info") && Get(AddrName, "dwfl_module_addrname") &&
             Get(GetSrc, "dwfl_module_getsrc") && Get(LineInfo, "dwfl_lineinfo") &&
             Get(FindElf, "dwfl_linux_proc_find_elf") && Get(FindDebugInfo, "dwfl_standard_find_debuginfo");
  }
};

// The process's modules as libdw sees them; reported again when a frame lies in a
// module loaded since.
class TSymbolizer {
 public:
  ~TSymbolizer() { Reset(); }

  std::string Frame(void* Address) {
    // A return address: the call is the instruction before it.
    const Dwarf_Addr Pc = reinterpret_cast<Dwarf_Addr>(Address) - 1;
    Dwfl_Module* Module = FDwfl ? Dw.AddrModule(FDwfl, Pc) : nullptr;
    // A miss may be a module loaded since the last report, so the session is rebuilt once and the
    // lookup is retried.
    if (!Module) {
      Report();
      Module = FDwfl ? Dw.AddrModule(FDwfl, Pc) : nullptr;
    }
    // Pc + 1 shows the original return address rather than the call instruction.
    if (!Module) return Hex(Pc + 1);
    Dwarf_Addr Base = 0;
    const char* ModuleName = Dw.ModuleInfo(Module, nullptr, &Base, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string Short = ModuleName ? ModuleName : "?";
    if (auto Slash = Short.rfind('/'); Slash != std::string::npos) Short.erase(0, Slash + 1);
    const char* Symbol = Dw.AddrName(Module, Pc);
    std::string Text = Symbol ? Demangled(Symbol) : Hex(Pc + 1);
    int Line = 0;
    const char* File = nullptr;
    if (Dwfl_Line* L = Dw.GetSrc(Module, Pc)) File = Dw.LineInfo(L, nullptr, &Line, nullptr, nullptr, nullptr);
    if (File && Line > 0) return Text + " at " + File + ":" + std::to_string(Line);
    // For example, a return address of 0x7f0000001a2b in a module based at 0x7f0000000000 prints
    // as "+0x1a2b".
    return Text + " (" + Short + "+" + Hex(Pc + 1 - Base) + ")";
  }

 private:
  void Reset() {
    if (FDwfl) Dw.End(FDwfl);
    FDwfl = nullptr;
  }
  void Report() {
    Reset();
    if (!Dw.Loaded) return;
    // The session keeps a pointer to these callbacks, and they keep a pointer to DebugPath, so
    // both are static and outlive every session.
    static char* DebugPath = nullptr;
    static const Dwfl_Callbacks Callbacks = {Dw.FindElf, Dw.FindDebugInfo, nullptr, &DebugPath};
    FDwfl = Dw.Begin(&Callbacks);
    if (!FDwfl) return;
    // If reporting fails, the session is discarded and later frames print only as hexadecimal.
    if (Dw.ProcReport(FDwfl, ::getpid()) != 0 || Dw.ReportEnd(FDwfl, nullptr, nullptr) != 0) Reset();
  }

  TLibDw Dw;
  Dwfl* FDwfl = nullptr;
};

}  // namespace

std::string StackText(const vcl::TStackFrames& Frames) {
  // One symbolizer serves all callers, and the lock lets only one lookup or session rebuild run at
  // a time.
  static std::mutex Lock;
  static TSymbolizer Symbolizer;
  std::lock_guard<std::mutex> Hold(Lock);
  std::string Text;
  for (std::size_t I = 0; I < Frames.size(); ++I)
    Text += "#" + std::to_string(I) + " " + Symbolizer.Frame(Frames[I]) + "\n";
  return Text;
}

}  // namespace vcl
