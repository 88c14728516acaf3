// Shared by the tests: what `nm -D`, `readelf -S`, `readelf -l` and `readelf -d` show of
// a shared object, read from its file: the defined dynamic symbols (demangled), the
// sections by name, the program headers and the dynamic section's names.
#pragma once

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TempFiles.h"

namespace quarvel_test {

class TElfFile {
 public:
  explicit TElfFile(const std::string& Path) : FBytes(ReadBytes(Path)) {
    if (FBytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(FBytes.data(), ELFMAG, SELFMAG) != 0)
      throw std::runtime_error(Path + " is no ELF file");
    Elf64_Ehdr H = At<Elf64_Ehdr>(0);
    Elf64_Shdr Names = At<Elf64_Shdr>(H.e_shoff + std::uint64_t{H.e_shstrndx} * sizeof(Elf64_Shdr));
    for (int I = 0; I < H.e_shnum; ++I) {
      Elf64_Shdr S = At<Elf64_Shdr>(H.e_shoff + std::uint64_t(I) * sizeof(Elf64_Shdr));
      FSections[std::string(CString(Names.sh_offset + S.sh_name))] = S;
      FByIndex[I] = S;
    }
  }

  // The section's bytes as they stand in the file.
  std::string_view Section(const std::string& Name) const {
    auto It = FSections.find(Name);
    if (It == FSections.end()) return {};
    return std::string_view(FBytes).substr(It->second.sh_offset, It->second.sh_size);
  }

  // Global and weak symbols that the object defines, demangled, as `nm -DC --defined-only`.
  std::set<std::string> DefinedDynamicSymbols() const {
    std::set<std::string> Result;
    auto It = FSections.find(".dynsym");
    if (It == FSections.end()) return Result;
    const Elf64_Shdr& Sym = It->second;
    const Elf64_Shdr& Str = FByIndex.at(static_cast<int>(Sym.sh_link));
    for (std::uint64_t Off = Sym.sh_offset + sizeof(Elf64_Sym); Off < Sym.sh_offset + Sym.sh_size; Off += sizeof(Elf64_Sym)) {
      Elf64_Sym S = At<Elf64_Sym>(Off);
      int Bind = ELF64_ST_BIND(S.st_info);
      if (S.st_shndx == SHN_UNDEF || (Bind != STB_GLOBAL && Bind != STB_WEAK)) continue;
      Result.insert(Demangle(CString(Str.sh_offset + S.st_name)));
    }
    return Result;
  }

  // The dynamic section's entries: the libraries it needs, its own name, its run path
  // (DT_RUNPATH, else DT_RPATH), as `readelf -d` shows them.
  std::vector<std::string> Needed() const { return DynamicStrings(DT_NEEDED); }
  std::string SoName() const {
    auto V = DynamicStrings(DT_SONAME);
    return V.empty() ? std::string() : V.front();
  }
  std::string RunPath() const {
    auto V = DynamicStrings(DT_RUNPATH);
    if (V.empty()) V = DynamicStrings(DT_RPATH);
    return V.empty() ? std::string() : V.front();
  }

  // The program headers of one type (PT_LOAD, PT_NOTE...), in the file's order.
  std::vector<Elf64_Phdr> Segments(std::uint32_t Type) const {
    std::vector<Elf64_Phdr> Result;
    Elf64_Ehdr H = At<Elf64_Ehdr>(0);
    for (int I = 0; I < H.e_phnum; ++I) {
      Elf64_Phdr P = At<Elf64_Phdr>(H.e_phoff + std::uint64_t(I) * sizeof(Elf64_Phdr));
      if (P.p_type == Type) Result.push_back(P);
    }
    return Result;
  }

  static std::string Demangle(const char* Name) {
    int Status = 0;
    std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(Name, nullptr, nullptr, &Status), std::free);
    return Status == 0 && D ? D.get() : Name;
  }

 private:
  std::vector<std::string> DynamicStrings(std::int64_t Tag) const {
    std::vector<std::string> Result;
    auto Dyn = FSections.find(".dynamic");
    auto Str = FSections.find(".dynstr");
    if (Dyn == FSections.end() || Str == FSections.end()) return Result;
    for (std::uint64_t Off = Dyn->second.sh_offset; Off + sizeof(Elf64_Dyn) <= Dyn->second.sh_offset + Dyn->second.sh_size;
         Off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn D = At<Elf64_Dyn>(Off);
      if (D.d_tag == DT_NULL) break;
      if (D.d_tag == Tag) Result.emplace_back(CString(Str->second.sh_offset + D.d_un.d_val));
    }
    return Result;
  }

  template <class T>
  T At(std::uint64_t Offset) const {
    if (Offset + sizeof(T) > FBytes.size()) throw std::runtime_error("ELF file cut short");
    T V;
    std::memcpy(&V, FBytes.data() + Offset, sizeof V);
    return V;
  }
  const char* CString(std::uint64_t Offset) const {
    if (Offset >= FBytes.size()) throw std::runtime_error("ELF string beyond the file");
    return FBytes.c_str() + Offset;
  }

  std::string FBytes;
  std::map<std::string, Elf64_Shdr> FSections;
  std::map<int, Elf64_Shdr> FByIndex;
};

}  // namespace quarvel_test
