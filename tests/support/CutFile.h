// Shared by the tests: copies of a shared object cut short inside its loaded segments,
// as an interrupted copy or download leaves them, with the notes (where a package's
// descriptor lies) still whole.
#pragma once

#include <elf.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "ElfFile.h"
#include "TempFiles.h"

namespace quarvel_test {

enum class TCut {
  InsideTheFirstLoadedSegment,  // after the notes, before the first segment's end
  InTheCode,                    // in the middle of the executable segment
  OnePageShort,                 // a page before the end of the last loaded segment
};

inline const char* CutName(TCut Cut) {
  switch (Cut) {
    case TCut::InsideTheFirstLoadedSegment: return "InsideTheFirstLoadedSegment";
    case TCut::InTheCode: return "InTheCode";
    case TCut::OnePageShort: return "OnePageShort";
  }
  return "";
}
inline void PrintTo(TCut Cut, std::ostream* Out) { *Out << CutName(Cut); }

// Where the cut falls in the file at Path; throws when the file's layout does not allow
// that cut with its notes whole.
inline std::uint64_t CutOffset(const std::string& Path, TCut Cut) {
  TElfFile Elf(Path);
  const auto Loads = Elf.Segments(PT_LOAD);
  std::uint64_t NotesEnd = 0, LoadsEnd = 0;
  for (const Elf64_Phdr& N : Elf.Segments(PT_NOTE)) NotesEnd = std::max(NotesEnd, N.p_offset + N.p_filesz);
  for (const Elf64_Phdr& L : Loads) LoadsEnd = std::max(LoadsEnd, L.p_offset + L.p_filesz);
  if (Loads.empty() || NotesEnd == 0) throw std::runtime_error(Path + ": no loaded segments or no notes");
  std::uint64_t At = 0;
  switch (Cut) {
    case TCut::InsideTheFirstLoadedSegment:
      At = (NotesEnd + Loads.front().p_offset + Loads.front().p_filesz) / 2;
      break;
    case TCut::InTheCode: {
      auto Code = std::find_if(Loads.begin(), Loads.end(), [](const Elf64_Phdr& L) { return L.p_flags & PF_X; });
      if (Code == Loads.end()) throw std::runtime_error(Path + ": no executable segment");
      At = Code->p_offset + Code->p_filesz / 2;
      break;
    }
    case TCut::OnePageShort:
      At = LoadsEnd - 4096;
      break;
  }
  if (At <= NotesEnd || At >= LoadsEnd) throw std::runtime_error(Path + ": cut " + CutName(Cut) + " misses its place");
  return At;
}

// A copy of Source cut at Cut, written to Target.
inline void WriteCutCopy(const std::string& Source, TCut Cut, const std::string& Target) {
  WriteBytes(Target, ReadBytes(Source).substr(0, CutOffset(Source, Cut)));
}

}  // namespace quarvel_test
