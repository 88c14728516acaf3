/*
 * Prepare walks the loaded ELF modules with dl_iterate_phdr while the process is sound and
 * records, for each, its load bias, the address range its PT_LOAD segments span, its file name
 * without directories and its GNU build ID as lowercase hex. The handler side only reads that
 * list: ModuleOf finds the module holding an address, AppendFrame writes an address as name plus
 * offset, and AppendFrames writes a crash's frames followed by one build ID line per module met.
 * LongestFrames bounds what AppendFrames writes, so a caller can size its buffer in advance.
 * Modules loaded after Prepare are absent, and their frames are written as bare addresses.
 */
#include "vcl/core/CrashModules.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "vcl/core/Application.h"
#include "vcl/core/Crash.h"

namespace vcl {

namespace {

// Longer IDs than this (20 bytes is the linker's default) are not told apart.
constexpr std::size_t MaxBuildIdBytes = 64;

// Whether a segment's bytes are mapped from the file: inside a PT_LOAD's file part.
bool Mapped(const dl_phdr_info& Info, const ElfW(Phdr)& Segment) {
  // A note segment counts only if it lies wholly inside the file-backed part (p_filesz, not
  // p_memsz) of some PT_LOAD, so the bytes read are the file's.
  for (int I = 0; I < Info.dlpi_phnum; ++I) {
    const ElfW(Phdr)& Load = Info.dlpi_phdr[I];
    if (Load.p_type == PT_LOAD && Segment.p_vaddr >= Load.p_vaddr &&
        Segment.p_vaddr + Segment.p_memsz <= Load.p_vaddr + Load.p_filesz)
      return true;
  }
  return false;
}

// The GNU build ID note of a loaded module, read from its mapped note segments (the
// linker places them in the first PT_LOAD); empty when it has none.
std::string ReadBuildId(const dl_phdr_info& Info) {
  for (int I = 0; I < Info.dlpi_phnum; ++I) {
    const ElfW(Phdr)& Ph = Info.dlpi_phdr[I];
    if (Ph.p_type != PT_NOTE || !Mapped(Info, Ph)) continue;
    // Up rounds a size up to the alignment: with Align 4, a name size of 4 stays 4 and 5 becomes
    // 8.
    const std::size_t Align = Ph.p_align == 8 ? 8 : 4;
    auto Up = [Align](std::size_t N) { return (N + Align - 1) & ~(Align - 1); };
    // dlpi_addr is the load bias, so adding p_vaddr gives the segment's address in memory.
    const auto* At = reinterpret_cast<const unsigned char*>(Info.dlpi_addr + Ph.p_vaddr);
    std::size_t Left = Ph.p_memsz;
    while (Left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) Note;
      std::memcpy(&Note, At, sizeof Note);
      const std::size_t Name = Up(Note.n_namesz), Desc = Up(Note.n_descsz);
      // A note whose padded name or descriptor would run past the bytes left ends this segment's
      // scan; the second test subtracts so the sum cannot wrap.
      if (sizeof Note + Name > Left || Desc > Left - sizeof Note - Name) break;
      const unsigned char* Bytes = At + sizeof Note + Name;
      // The build ID is the NT_GNU_BUILD_ID note whose 4-byte name is "GNU" with its terminating
      // zero; an empty descriptor is passed over and the scan goes on.
      if (Note.n_type == NT_GNU_BUILD_ID && Note.n_namesz == 4 &&
          std::memcmp(At + sizeof Note, "GNU", 4) == 0 && Note.n_descsz > 0) {
        std::string Hex;
        // Each byte gives two hex digits, high nibble first, from at most 64 bytes: a 20-byte ID
        // gives 40 characters.
        for (std::size_t K = 0; K < std::min<std::size_t>(Note.n_descsz, MaxBuildIdBytes); ++K) {
          Hex += "0123456789abcdef"[Bytes[K] >> 4];
          Hex += "0123456789abcdef"[Bytes[K] & 15];
        }
        return Hex;
      }
      At += sizeof Note + Name + Desc;
      Left -= sizeof Note + Name + Desc;
    }
  }
  return {};
}

}  // namespace

void TCrashModules::Prepare() {
  FModules.clear();
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void* Data) {
        auto& Modules = *static_cast<std::vector<TModule>*>(Data);
        // Low and High span the module's PT_LOAD segments in memory; a module without any keeps
        // Low above High and is not listed.
        std::uintptr_t Low = UINTPTR_MAX, High = 0;
        for (int I = 0; I < Info->dlpi_phnum; ++I) {
          const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
          if (Ph.p_type != PT_LOAD) continue;
          Low = std::min<std::uintptr_t>(Low, Info->dlpi_addr + Ph.p_vaddr);
          High = std::max<std::uintptr_t>(High, Info->dlpi_addr + Ph.p_vaddr + Ph.p_memsz);
        }
        // An empty or null loader name gets the application's ExeName; only what follows the last
        // slash is kept, so /usr/lib/libc.so.6 becomes libc.so.6.
        std::string Name = Info->dlpi_name && *Info->dlpi_name ? Info->dlpi_name : vcl::Application->ExeName();
        if (auto Slash = Name.rfind('/'); Slash != std::string::npos) Name.erase(0, Slash + 1);
        if (Low < High)
          Modules.push_back({static_cast<std::uintptr_t>(Info->dlpi_addr), Low, High, std::move(Name), ReadBuildId(*Info)});
        // Returning 0 keeps dl_iterate_phdr going to the next module.
        return 0;
      },
      &FModules);
}

// The loop does not stop at a match, so if ranges overlap the last module listed wins; an address
// outside all of them gives null.
const TCrashModules::TModule* TCrashModules::ModuleOf(const void* Address) const noexcept {
  const auto At = reinterpret_cast<std::uintptr_t>(Address);
  const TModule* In = nullptr;
  for (const auto& M : FModules)
    if (At >= M.Start && At < M.End) In = &M;
  return In;
}

std::size_t TCrashModules::AppendFrame(char* Out, std::size_t Length, std::size_t Size,
                                       const void* Address) const noexcept {
  const auto At = reinterpret_cast<std::uintptr_t>(Address);
  const TModule* In = ModuleOf(Address);
  // Outside the known modules the absolute address is written; inside, its offset from the load
  // bias, so 0x1234 past a module's base writes its name, "+0x" and the hex of 0x1234.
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
    // The gap line comes just before the first outer frame: with LeftOutAfter 16 and FramesLeftOut
    // 100 it reads #16-#115 (100 frames left out), and index 16 is then numbered #116.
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
    // Before and After wrap each line, so the caller picks the prefix and the line break.
    Length = AppendText(Out, Length, Size, Before);
    Number(CrashFrameNumber(Crash, I));
    Length = AppendText(Out, Length, Size, " ");
    Length = AppendFrame(Out, Length, Size, Crash.Frames[I]);
    Length = AppendText(Out, Length, Size, After);
  }
  // Each module once, at its first frame: no table to mark them in, and 48 frames make
  // the quadratic search cheap.
  for (int I = 0; I < Crash.FrameCount; ++I) {
    const TModule* M = ModuleOf(Crash.Frames[I]);
    if (!M || M->BuildId.empty()) continue;
    bool Named = false;
    // Named is true when an earlier frame already fell in the same module, so that module's build
    // ID line is not repeated.
    for (int J = 0; J < I && !Named; ++J) Named = ModuleOf(Crash.Frames[J]) == M;
    if (Named) continue;
    Length = AppendText(Out, Length, Size, Before);
    Length = AppendText(Out, Length, Size, M->Name.c_str());
    Length = AppendText(Out, Length, Size, " (build-id ");
    Length = AppendText(Out, Length, Size, M->BuildId.c_str());
    Length = AppendText(Out, Length, Size, ")");
    Length = AppendText(Out, Length, Size, After);
  }
  return Length;
}

// Break is the combined length of Before and After; the bound allows each of the 48 frames a frame
// line and a build ID line, plus one gap line.
std::size_t TCrashModules::LongestFrames(std::size_t Break) const noexcept {
  std::size_t Name = 0, Id = 0;
  for (const auto& M : FModules) {
    Name = std::max(Name, M.Name.size());
    Id = std::max(Id, M.Name.size() + M.BuildId.size());
  }
  // "#" and a number, a space, the name, "+0x" and an offset; or "0x" and an address;
  // the line for the frames left out; a build ID line per frame at most.
  const std::size_t Frame = 1 + 10 + 1 + Name + 3 + 16 + Break;
  const std::size_t LeftOut = 2 * 11 + 1 + 2 + 10 + 18 + Break;
  // The name, the ID, " (build-id " and ")", which together add 12 characters.
  const std::size_t IdLine = Id + 12 + Break;
  return MaxCrashFrames * (Frame + IdLine) + LeftOut;
}

}  // namespace vcl
