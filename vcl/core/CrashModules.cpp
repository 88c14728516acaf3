#include "vcl/core/CrashModules.h"

#include <link.h>

#include <algorithm>

#include "vcl/core/Application.h"
#include "vcl/core/Crash.h"

namespace vcl {

void TCrashModules::Prepare() {
  FModules.clear();
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void* Data) {
        auto& Modules = *static_cast<std::vector<TModule>*>(Data);
        std::uintptr_t Low = UINTPTR_MAX, High = 0;
        for (int I = 0; I < Info->dlpi_phnum; ++I) {
          const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
          if (Ph.p_type != PT_LOAD) continue;
          Low = std::min<std::uintptr_t>(Low, Info->dlpi_addr + Ph.p_vaddr);
          High = std::max<std::uintptr_t>(High, Info->dlpi_addr + Ph.p_vaddr + Ph.p_memsz);
        }
        std::string Name = Info->dlpi_name && *Info->dlpi_name ? Info->dlpi_name : vcl::Application->ExeName();
        if (auto Slash = Name.rfind('/'); Slash != std::string::npos) Name.erase(0, Slash + 1);
        if (Low < High) Modules.push_back({static_cast<std::uintptr_t>(Info->dlpi_addr), Low, High, std::move(Name)});
        return 0;
      },
      &FModules);
}

std::size_t TCrashModules::AppendFrame(char* Out, std::size_t Length, std::size_t Size,
                                       const void* Address) const noexcept {
  const auto At = reinterpret_cast<std::uintptr_t>(Address);
  const TModule* In = nullptr;
  for (const auto& M : FModules)
    if (At >= M.Start && At < M.End) In = &M;
  if (!In) {
    Length = vcl::AppendText(Out, Length, Size, "0x");
    return vcl::AppendHex(Out, Length, Size, At, 0);
  }
  Length = vcl::AppendText(Out, Length, Size, In->Name.c_str());
  Length = vcl::AppendText(Out, Length, Size, "+0x");
  return vcl::AppendHex(Out, Length, Size, At - In->Base, 0);
}

std::size_t TCrashModules::AppendFrames(char* Out, std::size_t Length, std::size_t Size, const TCrash& Crash,
                                        const char* Before, const char* After) const noexcept {
  auto Number = [&](int N) {
    Length = AppendText(Out, Length, Size, "#");
    Length = AppendDecimal(Out, Length, Size, static_cast<unsigned long>(N));
  };
  for (int I = 0; I < Crash.FrameCount; ++I) {
    if (Crash.FramesLeftOut && I == Crash.LeftOutAfter) {
      Length = AppendText(Out, Length, Size, Before);
      Number(I);
      Length = AppendText(Out, Length, Size, "-");
      Number(I + Crash.FramesLeftOut - 1);
      Length = AppendText(Out, Length, Size, " (");
      Length = AppendDecimal(Out, Length, Size, static_cast<unsigned long>(Crash.FramesLeftOut));
      Length = AppendText(Out, Length, Size, " frames left out)");
      Length = AppendText(Out, Length, Size, After);
    }
    Length = AppendText(Out, Length, Size, Before);
    Number(CrashFrameNumber(Crash, I));
    Length = AppendText(Out, Length, Size, " ");
    Length = AppendFrame(Out, Length, Size, Crash.Frames[I]);
    Length = AppendText(Out, Length, Size, After);
  }
  return Length;
}

std::size_t TCrashModules::LongestFrame() const noexcept {
  // "#" and a number, a space, the name, "+0x" and an offset; or "0x" and an address.
  std::size_t Name = 0;
  for (const auto& M : FModules) Name = std::max(Name, M.Name.size());
  return 1 + 10 + 1 + Name + 3 + 16 + 2;
}

}  // namespace vcl
