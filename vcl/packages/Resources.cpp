/*
 * Reads the resources a module carries in one ELF note, either from a loaded module through its
 * program headers or from a module file through pread, and turns the note's descriptor into
 * TResource entries with ParseResourceDirectory. Each entry's Data is a view, not a copy: it
 * points into the mapped module or into the TResourceFile's own copy of the directory, so it is
 * valid only while that memory lives. The rest of the file reads and writes the package descriptor
 * and version block formats, and decodes 4-bit pictures. Damaged input ends in EResourceError
 * rather than an out-of-range read.
 */
#include "Resources.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vcl/core/Classes.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

// Builds one metaclass on the first call, with Exception's as its parent, so ClassType and type
// checks report EResourceError.
const TMetaClass& EResourceError::StaticClass() {
  static const TMetaClass Meta{"EResourceError", &typeid(EResourceError), &Exception::StaticClass()};
  return Meta;
}
const TMetaClass& EResourceError::ClassType() const { return StaticClass(); }

namespace {

// Reads four bytes little-endian: bytes 01 02 03 04 give 0x04030201. The second test catches At +
// 4 wrapping past the top of size_t, so a huge At throws instead of passing.
std::uint32_t Get32(std::span<const std::uint8_t> B, std::size_t At) {
  if (At + 4 > B.size() || At + 4 < At) throw EResourceError("resource data ends too early");
  return std::uint32_t(B[At]) | std::uint32_t(B[At + 1]) << 8 | std::uint32_t(B[At + 2]) << 16 |
         std::uint32_t(B[At + 3]) << 24;
}

// Reads two bytes little-endian, with the same wrap check as Get32.
std::uint16_t Get16(std::span<const std::uint8_t> B, std::size_t At) {
  if (At + 2 > B.size() || At + 2 < At) throw EResourceError("resource data ends too early");
  return static_cast<std::uint16_t>(B[At] | B[At + 1] << 8);
}

// Appends the least significant byte first: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<std::uint8_t>& B, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) B.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}
void Put16(std::vector<std::uint8_t>& B, std::uint16_t V) {
  B.push_back(static_cast<std::uint8_t>(V));
  B.push_back(static_cast<std::uint8_t>(V >> 8));
}
// Overwrites two bytes already in B, keeping only the low 16 bits of V. This is how a length is
// patched in once it is known; At + 1 must already lie inside B.
void Set16(std::vector<std::uint8_t>& B, std::size_t At, std::size_t V) {
  B[At] = static_cast<std::uint8_t>(V);
  B[At + 1] = static_cast<std::uint8_t>(V >> 8);
}
void Align4(std::vector<std::uint8_t>& B) {
  while (B.size() % 4) B.push_back(0);
}
// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t Up4(std::size_t N) { return (N + 3) & ~std::size_t{3}; }

// The directory in the descriptor of the resource note among Notes, if there is one.
std::optional<std::span<const std::uint8_t>> FindDirectoryNote(std::span<const std::uint8_t> Notes) {
  // Each note is a 12-byte header (name size, descriptor size, type), then the name and the
  // descriptor, each padded to 4 bytes.
  std::size_t At = 0;
  while (At + 12 <= Notes.size()) {
    std::uint32_t NameSize = Get32(Notes, At), DescSize = Get32(Notes, At + 4), Type = Get32(Notes, At + 8);
    // Example: NameSize 8 ("Quarvel" and its zero) and DescSize 10 at At 0 give Name 12, Desc 20
    // and Next 20 + 12 = 32.
    std::size_t Name = At + 12, Desc = Name + Up4(NameSize), Next = Desc + Up4(DescSize);
    // Next <= At catches sizes that wrap around, which would otherwise stall or loop the walk. A
    // malformed note ends the search with no result instead of throwing.
    if (Desc > Notes.size() || Next > Notes.size() || Next <= At) return std::nullopt;  // not ours to judge
    std::string_view Owner(reinterpret_cast<const char*>(Notes.data() + Name), NameSize);
    // The owner must match exactly, including its single trailing zero. The span returned leaves
    // out the descriptor's padding.
    if (Type == ResourceNoteType && NameSize == ResourceNoteOwner.size() + 1 &&
        Owner.substr(0, ResourceNoteOwner.size()) == ResourceNoteOwner && Owner.back() == '\0')
      return Notes.subspan(Desc, DescSize);
    At = Next;
  }
  return std::nullopt;
}

}  // namespace

std::vector<TResource> ParseResourceDirectory(std::span<const std::uint8_t> Directory) {
  // The count is read first and checked against the size before any entry is read.
  std::uint32_t Count = Get32(Directory, 0);
  // Each entry takes 16 bytes, so a count above size / 16 cannot fit. Entries that still run past
  // the end throw in Get32.
  if (Count > Directory.size() / 16) throw EResourceError("resource directory: entry count beyond its end");
  std::vector<TResource> Result;
  for (std::uint32_t I = 0; I < Count; ++I) {
    std::size_t Entry = 4 + std::size_t{I} * 16;
    TResource R;
    R.Type = Get32(Directory, Entry);
    std::uint32_t NameOffset = Get32(Directory, Entry + 4), DataOffset = Get32(Directory, Entry + 8),
                  Size = Get32(Directory, Entry + 12);
    if (NameOffset >= Directory.size()) throw EResourceError("resource directory: a name beyond its end");
    // The name runs to the first zero byte found anywhere before the directory's end.
    const void* End = std::memchr(Directory.data() + NameOffset, 0, Directory.size() - NameOffset);
    if (!End) throw EResourceError("resource directory: a name without its end");
    R.Name.assign(reinterpret_cast<const char*>(Directory.data() + NameOffset),
                  static_cast<const std::uint8_t*>(End) - (Directory.data() + NameOffset));
    // Comparing Size with the room left after DataOffset avoids the overflow that DataOffset +
    // Size could cause.
    if (DataOffset > Directory.size() || Size > Directory.size() - DataOffset)
      throw EResourceError("resource directory: resource " + R.Name + " beyond its end");
    R.Data = Directory.subspan(DataOffset, Size);
    Result.push_back(std::move(R));
  }
  return Result;
}

// dl_iterate_phdr calls the lambda for each loaded object. Returning 0 moves on to the next
// object; returning 1 stops once the object whose PT_LOAD segments hold Instance has been found,
// whether or not it has a note.
std::vector<TResource> ModuleResources(HINSTANCE Instance) {
  struct TSearch {
    HINSTANCE Instance;
    std::optional<std::span<const std::uint8_t>> Directory;
  } Search{Instance, std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void* Data) -> int {
        auto* S = static_cast<TSearch*>(Data);
        bool Holds = false;
        for (int I = 0; I < Info->dlpi_phnum; ++I) {
          const ElfW(Phdr)& P = Info->dlpi_phdr[I];
          // A segment's run-time address is the object's load bias plus its p_vaddr.
          HINSTANCE Start = Info->dlpi_addr + P.p_vaddr;
          if (P.p_type == PT_LOAD && S->Instance >= Start && S->Instance < Start + P.p_memsz) Holds = true;
        }
        if (!Holds) return 0;
        // Stops at the first PT_NOTE segment that holds the resource note.
        for (int I = 0; I < Info->dlpi_phnum && !S->Directory; ++I) {
          const ElfW(Phdr)& P = Info->dlpi_phdr[I];
          if (P.p_type != PT_NOTE) continue;
          auto* Notes = reinterpret_cast<const std::uint8_t*>(Info->dlpi_addr + P.p_vaddr);
          S->Directory = FindDirectoryNote({Notes, static_cast<std::size_t>(P.p_memsz)});
        }
        return 1;
      },
      &Search);
  if (!Search.Directory) return {};
  // The spans point into the module's mapped notes, so they stay valid only while the module is
  // loaded.
  return ParseResourceDirectory(*Search.Directory);
}

std::optional<TResource> FindResource(HINSTANCE Instance, std::string_view Name, std::uint32_t Type) {
  // A zero instance is "none" and returns without walking the loaded objects.
  if (!Instance) return std::nullopt;
  // Parses the whole directory again on each call. The first entry whose type matches and whose
  // name SameText accepts is moved out of the temporary list.
  for (TResource& R : ModuleResources(Instance))
    if (R.Type == Type && SameText(R.Name, Name)) return std::move(R);
  return std::nullopt;
}

// ---- from a file

TResourceFile::TResourceFile(const std::string& FileName) {
  // O_CLOEXEC keeps the descriptor from passing into child processes that are started by exec.
  int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw EResourceError(FileErrorText("Cannot open file", FileName, errno));
  // Closes the descriptor on every way out of the constructor, throws included.
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } Closer{Fd};
  auto ReadAt = [&](void* To, std::size_t Size, std::uint64_t At) {
    // True only when pread returns exactly Size bytes; a short read or an error gives false.
    auto N = ::pread(Fd, To, Size, static_cast<off_t>(At));
    return N == static_cast<ssize_t>(Size);
  };
  auto NotOurs = [&](const std::string& Why) { return EResourceError(FileName + " is not a module of this machine: " + Why); };

  ElfW(Ehdr) Header{};
  // The header is zero-filled first, so a short read cannot leave the magic test reading
  // uninitialized bytes.
  if (!ReadAt(&Header, sizeof Header, 0) || std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0)
    throw NotOurs("no ELF file");
#if defined(__x86_64__)
  constexpr int Machine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr int Machine = EM_AARCH64;
#else
  // On other machines Machine is the file's own value, so the machine test below always passes
  // there.
  const int Machine = Header.e_machine;
#endif
  if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB || Header.e_machine != Machine)
    throw NotOurs("built for another machine");
  if (Header.e_type != ET_DYN) throw NotOurs("no shared object");
  // Program headers are read straight into ElfW(Phdr), so any other entry size would misread them.
  if (Header.e_phentsize != sizeof(ElfW(Phdr))) throw NotOurs("damaged program headers");
  for (int I = 0; I < Header.e_phnum; ++I) {
    ElfW(Phdr) P{};
    if (!ReadAt(&P, sizeof P, Header.e_phoff + std::uint64_t{sizeof P} * I)) throw NotOurs("damaged program headers");
    // Skips note segments larger than 1 << 26 bytes (64 MiB), which caps the buffer allocated
    // below.
    if (P.p_type != PT_NOTE || P.p_filesz > (std::uint64_t{1} << 26)) continue;
    std::vector<std::uint8_t> Notes(P.p_filesz);
    if (!ReadAt(Notes.data(), Notes.size(), P.p_offset)) throw NotOurs("damaged notes");
    auto Directory = FindDirectoryNote(Notes);
    if (!Directory) continue;
    // The file offset of the directory is the segment's offset plus the descriptor's position
    // inside the copied notes.
    FDirectoryOffset = P.p_offset + static_cast<std::uint64_t>(Directory->data() - Notes.data());
    FDirectory.assign(Directory->begin(), Directory->end());
    // Parses FDirectory, not Notes, so each Data span points into the member that outlives this
    // call. When no note is found, the constructor ends without throwing, with no resources and
    // offset 0.
    FResources = ParseResourceDirectory(FDirectory);
    return;
  }
}

// A linear search that returns a copy of the first match; the copy's Data still points into
// FDirectory.
std::optional<TResource> TResourceFile::Find(std::string_view Name, std::uint32_t Type) const {
  for (const TResource& R : FResources)
    if (R.Type == Type && SameText(R.Name, Name)) return R;
  return std::nullopt;
}

// ---- package descriptor

TPackageInfo ParsePackageInfo(std::span<const std::uint8_t> B) {
  auto Damaged = [](const std::string& Why) { return EResourceError("damaged package descriptor: " + Why); };
  TPackageInfo Info;
  std::size_t At = 0;
  // Checks the size itself so that a short descriptor reports the descriptor's own error text
  // rather than Get32's.
  auto Word = [&] {
    if (At + 4 > B.size()) throw Damaged("it ends too early");
    std::uint32_t V = Get32(B, At);
    At += 4;
    return V;
  };
  auto Byte = [&] {
    if (At >= B.size()) throw Damaged("it ends too early");
    return B[At++];
  };
  // A name is one length byte followed by that many bytes; a zero length is rejected, and
  // IsValidIdent must accept the text.
  auto Name = [&] {
    std::uint8_t Length = Byte();
    if (Length == 0 || At + Length > B.size()) throw Damaged("a name runs past its end");
    std::string S(reinterpret_cast<const char*>(B.data() + At), Length);
    if (!IsValidIdent(S)) throw Damaged("'" + S + "' is no module name");
    At += Length;
    return S;
  };
  std::uint32_t Flags = Word();
  // The kind takes the top two bits and the flags the other 30: 0x40000002 gives mkPackage with
  // pfDesignOnly, while 0xC0000000 gives kind 3 and is rejected below.
  Info.Kind = static_cast<TModuleKind>(Flags >> 30);
  Info.Flags = Flags & 0x3FFFFFFF;
  if (Info.Kind > mkLibrary) throw Damaged("unknown module kind");
  if (Info.Flags & ~std::uint32_t{pfNeverBuild | pfDesignOnly | pfRunOnly | pfIgnoreDupUnits})
    throw Damaged("unknown flags");
  std::uint32_t Requires = Word();
  // Every name takes at least two bytes, so a count above the size cannot fit. This rejects huge
  // counts before looping.
  if (Requires > B.size()) throw Damaged("too many required packages");
  for (std::uint32_t I = 0; I < Requires; ++I) Info.Requires.push_back(Name());
  std::uint32_t Contains = Word();
  if (Contains > B.size()) throw Damaged("too many modules");
  for (std::uint32_t I = 0; I < Contains; ++I) {
    std::uint8_t ModuleFlags = Byte();
    Info.Contains.push_back({Name(), ModuleFlags});
  }
  // The descriptor must end exactly where its last name ends.
  if (At != B.size()) throw Damaged("bytes after its end");
  return Info;
}

// Writes the layout ParsePackageInfo reads. Names must be 1 to 255 bytes long, since their length
// is stored in one byte.
std::vector<std::uint8_t> BuildPackageInfo(const TPackageInfo& Info) {
  std::vector<std::uint8_t> B;
  auto Name = [&](const std::string& S) {
    if (S.empty() || S.size() > 255) throw EResourceError("module name '" + S + "' cannot be stored");
    B.push_back(static_cast<std::uint8_t>(S.size()));
    B.insert(B.end(), S.begin(), S.end());
  };
  Put32(B, Info.Flags | static_cast<std::uint32_t>(Info.Kind) << 30);
  Put32(B, static_cast<std::uint32_t>(Info.Requires.size()));
  for (const std::string& R : Info.Requires) Name(R);
  Put32(B, static_cast<std::uint32_t>(Info.Contains.size()));
  for (const TContainedModule& M : Info.Contains) {
    B.push_back(M.Flags);
    Name(M.Name);
  }
  return B;
}

// ---- version block

namespace {

// Positions, within the buffer, of the parts of one version block.
struct TBlock {
  std::size_t Start, End;  // End: past the block
  std::uint16_t ValueLength, Type;
  std::string Key;
  std::size_t Value;     // where the value starts
  std::size_t Children;  // where the first child starts
};

// Limit is the end of the parent block, so no child can reach past its parent.
TBlock ReadBlock(std::span<const std::uint8_t> B, std::size_t At, std::size_t Limit) {
  TBlock K{};
  K.Start = At;
  std::uint16_t Length = Get16(B, At);
  K.End = At + Length;
  // A block of fewer than 6 bytes cannot hold its three header words.
  if (Length < 6 || K.End > Limit) throw EResourceError("damaged version block");
  K.ValueLength = Get16(B, At + 2);
  K.Type = Get16(B, At + 4);
  std::size_t P = At + 6;
  for (;;) {
    if (P + 2 > K.End) throw EResourceError("damaged version block: a key without its end");
    std::uint16_t C = Get16(B, P);
    P += 2;
    if (!C) break;
    // Key characters outside ASCII become '?'.
    K.Key += C < 128 ? static_cast<char>(C) : '?';
  }
  K.Value = Up4(P);
  // Type 1 marks text, whose ValueLength counts UTF-16 units: "1.0" with its zero is 4 units,
  // which is 8 bytes.
  std::size_t ValueBytes = K.Type == 1 ? std::size_t{K.ValueLength} * 2 : K.ValueLength;
  // An empty value may start past End after padding, so only a value that is not empty is checked.
  if (K.Value + ValueBytes > K.End && ValueBytes) throw EResourceError("damaged version block: a value past its end");
  K.Children = Up4(K.Value + ValueBytes);
  return K;
}

template <class F>
void ForChildren(std::span<const std::uint8_t> B, const TBlock& Parent, F&& Each) {
  // Walks children until fewer than 6 bytes remain before the parent's end. After each child, the
  // position is rounded up to 4 again, since a block's length need not be a multiple of 4.
  for (std::size_t At = Parent.Children; At + 6 <= Parent.End; At = Up4(At)) {
    TBlock Child = ReadBlock(B, At, Parent.End);
    Each(Child);
    At = Child.End;
  }
}

// Reads at most Units units and stops early at a zero. Characters outside ASCII become '?'.
std::string Utf16Text(std::span<const std::uint8_t> B, std::size_t At, std::size_t Units) {
  std::string S;
  for (std::size_t I = 0; I < Units; ++I) {
    std::uint16_t C = Get16(B, At + 2 * I);
    if (!C) break;
    S += C < 128 ? static_cast<char>(C) : '?';
  }
  return S;
}

// Writes a block whose value and children F adds; returns after patching its length.
template <class F>
void WriteBlock(std::vector<std::uint8_t>& B, std::string_view Key, std::uint16_t ValueLength, std::uint16_t Type,
                F&& Body) {
  // Each block starts at a multiple of 4. Its length is first written as 0, then patched once the
  // body, nested blocks included, has been written.
  Align4(B);
  std::size_t Start = B.size();
  Put16(B, 0);
  Put16(B, ValueLength);
  Put16(B, Type);
  // Each key byte is written as one UTF-16 unit.
  for (char C : Key) Put16(B, static_cast<std::uint8_t>(C));
  Put16(B, 0);
  Align4(B);
  Body();
  Set16(B, Start, B.size() - Start);
}

}  // namespace

TVersionInfo ParseVersionInfo(std::span<const std::uint8_t> B) {
  TBlock Root = ReadBlock(B, 0, B.size());
  // The 52-byte fixed value is 13 words: the signature, a structure version and the 11 fields read
  // below.
  if (Root.Key != "VS_VERSION_INFO" || Root.ValueLength != 52 || Get32(B, Root.Value) != 0xFEEF04BD)
    throw EResourceError("damaged version block: no fixed part");
  TVersionInfo V;
  std::uint32_t* Fixed[] = {&V.FileVersionMS, &V.FileVersionLS, &V.ProductVersionMS, &V.ProductVersionLS,
                            &V.FileFlagsMask, &V.FileFlags,     &V.FileOS,           &V.FileType,
                            &V.FileSubtype,   &V.FileDateMS,    &V.FileDateLS};
  // Fields start at Value + 8, after the signature and the version word.
  for (std::size_t I = 0; I < std::size(Fixed); ++I) *Fixed[I] = Get32(B, Root.Value + 8 + 4 * I);
  // StringFileInfo holds tables of strings, and VarFileInfo holds the Translation words; children
  // with other keys are skipped.
  ForChildren(B, Root, [&](const TBlock& Info) {
    if (Info.Key == "StringFileInfo") {
      ForChildren(B, Info, [&](const TBlock& Table) {
        TVersionInfo::TStringTable T{Table.Key, {}};
        ForChildren(B, Table, [&](const TBlock& S) {
          T.Strings.emplace_back(S.Key, Utf16Text(B, S.Value, S.ValueLength));
        });
        V.StringTables.push_back(std::move(T));
      });
    } else if (Info.Key == "VarFileInfo") {
      ForChildren(B, Info, [&](const TBlock& Var) {
        if (Var.Key != "Translation") return;
        // Translation's ValueLength counts bytes, 4 to a word; 1 to 3 left-over bytes are ignored.
        for (std::size_t I = 0; I + 4 <= Var.ValueLength; I += 4) V.Translations.push_back(Get32(B, Var.Value + I));
      });
    }
  });
  return V;
}

std::vector<std::uint8_t> BuildVersionInfo(const TVersionInfo& V) {
  std::vector<std::uint8_t> B;
  // Writes the nesting that ParseVersionInfo reads. A section is written only when it has entries.
  WriteBlock(B, "VS_VERSION_INFO", 52, 0, [&] {
    Put32(B, 0xFEEF04BD);
    Put32(B, 0x00010000);
    for (std::uint32_t X : {V.FileVersionMS, V.FileVersionLS, V.ProductVersionMS, V.ProductVersionLS, V.FileFlagsMask,
                            V.FileFlags, V.FileOS, V.FileType, V.FileSubtype, V.FileDateMS, V.FileDateLS})
      Put32(B, X);
    if (!V.StringTables.empty())
      WriteBlock(B, "StringFileInfo", 0, 1, [&] {
        for (const auto& T : V.StringTables)
          WriteBlock(B, T.Key, 0, 1, [&] {
            for (const auto& Entry : T.Strings) {
              // Named references: not every compiler in use lets the lambda below capture a binding.
              const std::string& Key = Entry.first;
              const std::string& Value = Entry.second;
              // An empty entry carries no value at all.
              auto Units = static_cast<std::uint16_t>(Value.empty() ? 0 : Value.size() + 1);
              WriteBlock(B, Key, Units, 1, [&] {
                for (char C : Value) Put16(B, static_cast<std::uint8_t>(C));
                if (!Value.empty()) Put16(B, 0);
              });
            }
          });
      });
    if (!V.Translations.empty())
      WriteBlock(B, "VarFileInfo", 0, 1, [&] {
        // A binary value (Type 0) whose length counts bytes: two translations give 8.
        WriteBlock(B, "Translation", static_cast<std::uint16_t>(4 * V.Translations.size()), 0, [&] {
          for (std::uint32_t T : V.Translations) Put32(B, T);
        });
      });
  });
  return B;
}

// ---- pictures

std::uint32_t TPicture::Argb(int X, int Y) const {
  // Pixels are stored row-major from the top; X and Y must lie inside the picture, because nothing
  // here checks them.
  std::size_t I = static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(X);
  if (!Transparent.empty() && Transparent[I]) return 0;
  std::uint8_t Index = Indices[I];
  // Opaque. Example: index 2 with palette entry 0xFF0000 gives 0xFFFF0000, and an index past the
  // palette gives opaque black.
  return 0xFF000000u | (Index < Palette.size() ? Palette[Index] : 0);
}

namespace {

TPicture DecodeDib(std::span<const std::uint8_t> B, bool Icon) {
  if (Get32(B, 0) != 40) throw EResourceError("picture: not a 40-byte information header");
  auto Width = static_cast<std::int32_t>(Get32(B, 4));
  auto Height = static_cast<std::int32_t>(Get32(B, 8));
  // An icon's header height counts both the colour rows and the mask rows, so the picture is half
  // of it.
  if (Icon) Height /= 2;
  if (Width <= 0 || Height <= 0 || Width > 1024 || Height > 1024) throw EResourceError("picture: unsupported size");
  // Requires one plane, 4 bits a pixel and compression 0.
  if (Get16(B, 12) != 1 || Get16(B, 14) != 4 || Get32(B, 16) != 0)
    throw EResourceError("picture: not an uncompressed picture of 4 bits a pixel");
  // A colour count of 0 means the full 16.
  std::uint32_t Colours = Get32(B, 32) ? Get32(B, 32) : 16;
  if (Colours > 16) throw EResourceError("picture: more than 16 colours");
  TPicture P;
  P.Width = Width;
  P.Height = Height;
  for (std::uint32_t I = 0; I < Colours; ++I) {
    std::uint32_t Quad = Get32(B, 40 + 4 * I);  // blue, green, red, unused
    // Bytes blue, green, red read little-endian, with the top byte dropped, give 0xRRGGBB.
    P.Palette.push_back(Quad & 0xFFFFFF);
  }
  std::size_t Pixels = 40 + 4 * Colours;
  // Rows are padded to 4 bytes: width 5 is 20 bits, so (20 + 31) / 32 * 4 = 4 bytes.
  std::size_t Stride = ((static_cast<std::size_t>(Width) * 4 + 31) / 32) * 4;
  // The mask has one bit a pixel: width 40 gives (40 + 31) / 32 * 4 = 8 bytes.
  std::size_t MaskStride = ((static_cast<std::size_t>(Width) + 31) / 32) * 4;
  // Checking the whole size once here covers the unchecked B[...] reads in the loop below.
  std::size_t Need = Pixels + Stride * Height + (Icon ? MaskStride * Height : 0);
  if (B.size() < Need) throw EResourceError("picture: pixel rows end too early");
  P.Indices.resize(static_cast<std::size_t>(Width) * Height);
  if (Icon) P.Transparent.resize(P.Indices.size());
  for (int Y = 0; Y < Height; ++Y) {
    std::size_t Row = Pixels + Stride * static_cast<std::size_t>(Height - 1 - Y);  // stored from the bottom
    // Mask rows follow all the colour rows and are also stored from the bottom.
    std::size_t MaskRow = Pixels + Stride * Height + MaskStride * static_cast<std::size_t>(Height - 1 - Y);
    for (int X = 0; X < Width; ++X) {
      std::uint8_t Byte = B[Row + X / 2];
      std::size_t I = static_cast<std::size_t>(Y) * Width + X;
      // The high nibble holds the left pixel of each pair.
      P.Indices[I] = X % 2 ? Byte & 0xF : Byte >> 4;
      // A mask bit of 1 marks the pixel transparent; the most significant bit is the leftmost
      // pixel.
      if (Icon) P.Transparent[I] = (B[MaskRow + X / 8] >> (7 - X % 8)) & 1;
    }
  }
  return P;
}

}  // namespace

TPicture DecodeBitmap(std::span<const std::uint8_t> Bytes) { return DecodeDib(Bytes, false); }
TPicture DecodeIconImage(std::span<const std::uint8_t> Bytes) { return DecodeDib(Bytes, true); }

}  // namespace vcl
