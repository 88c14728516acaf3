// Resources carried inside a module: found by type and name through the module's
// instance, or read from the module's file without loading it.
//
// On Linux a module's resources travel in one ELF note (owner "Quarvel", type 1) in
// the module's read-only data. Notes are mapped with the module and listed by its
// program headers, so a host finds them in memory from nothing but the instance, and
// in a file from nothing but the ELF headers. The note's descriptor is the directory
// below, every number little-endian:
//
//   u32 Count
//   Count x { u32 Type; u32 NameOffset; u32 DataOffset; u32 Size }
//   names (ASCII, upper case, each ending with a zero byte; "#1" is the number 1)
//   data (each item starting at a multiple of 4)
//
// Offsets count from the start of the descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"

namespace vcl {

// A module's instance: the address at which its ELF header is mapped. 0 is none.
using HINSTANCE = std::uintptr_t;
using HMODULE = HINSTANCE;

// A damaged resource or resource directory, or a file that holds none.
class QUARVEL_EXPORT EResourceError : public Exception {
 public:
  using Exception::Exception;
  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();
};

enum TResourceType : std::uint32_t {
  RT_BITMAP = 2,
  RT_ICON = 3,
  RT_RCDATA = 10,
  RT_GROUP_ICON = 14,
  RT_VERSION = 16,
};

inline constexpr std::string_view ResourceNoteOwner = "Quarvel";
inline constexpr std::uint32_t ResourceNoteType = 1;

struct TResource {
  std::uint32_t Type = 0;
  std::string Name;
  std::span<const std::uint8_t> Data;
};

// The entries of a resource directory. Throws EResourceError when an entry, a name or
// an item lies outside the directory.
QUARVEL_EXPORT std::vector<TResource> ParseResourceDirectory(std::span<const std::uint8_t> Directory);

// The resources of the loaded module whose image holds Instance; empty when it has none.
QUARVEL_EXPORT std::vector<TResource> ModuleResources(HINSTANCE Instance);
// Names compare without regard to letter case. Nothing found: no value.
QUARVEL_EXPORT std::optional<TResource> FindResource(HINSTANCE Instance, std::string_view Name, std::uint32_t Type);

// A module's resources read from its file; the module is not loaded and none of its
// code runs. Throws EResourceError for a file that is no ELF shared object of this
// machine or whose directory is damaged.
class QUARVEL_EXPORT TResourceFile {
 public:
  explicit TResourceFile(const std::string& FileName);
  const std::vector<TResource>& Resources() const noexcept { return FResources; }
  std::optional<TResource> Find(std::string_view Name, std::uint32_t Type) const;
  // Where the directory's first byte stands in the file (0: the file has none), and
  // where a resource's first byte does.
  std::uint64_t DirectoryOffset() const noexcept { return FDirectoryOffset; }
  std::uint64_t FileOffset(const TResource& R) const noexcept {
    return FDirectoryOffset + static_cast<std::uint64_t>(R.Data.data() - FDirectory.data());
  }

 private:
  std::vector<std::uint8_t> FDirectory;
  std::vector<TResource> FResources;
  std::uint64_t FDirectoryOffset = 0;
};

// ---- The package descriptor, resource "PACKAGEINFO" (RT_RCDATA):
//
//   u32 Flags                      pf... below; the module kind in bits 30 and 31
//   u32 RequiresCount, then each:  u8 Length, Length bytes of the package's name
//   u32 ContainsCount, then each:  u8 Flags (uf... below), u8 Length, the module's name
//
// and nothing after it.
enum TPackageFlag : std::uint32_t {
  pfNeverBuild = 0x1,
  pfDesignOnly = 0x2,
  pfRunOnly = 0x4,
  pfIgnoreDupUnits = 0x8,  // clear: the duplicate-module check is on
};
enum TModuleKind : std::uint32_t { mkExecutable = 0, mkPackage = 1, mkLibrary = 2 };
enum TModuleFlag : std::uint8_t { ufMainUnit = 0x1, ufPackageUnit = 0x2, ufWeakUnit = 0x4 };

struct TContainedModule {
  std::string Name;
  std::uint8_t Flags = 0;
  bool operator==(const TContainedModule&) const = default;
};

struct TPackageInfo {
  std::uint32_t Flags = 0;  // without the kind bits
  TModuleKind Kind = mkPackage;
  std::vector<std::string> Requires;
  std::vector<TContainedModule> Contains;
};

QUARVEL_EXPORT TPackageInfo ParsePackageInfo(std::span<const std::uint8_t> Bytes);
QUARVEL_EXPORT std::vector<std::uint8_t> BuildPackageInfo(const TPackageInfo& Info);

// ---- The version block, resource "#1" (RT_VERSION), in the platform's layout: nested
// blocks of { u16 Length; u16 ValueLength; u16 Type; UTF-16 key; value; children },
// each part starting at a multiple of 4.
struct TVersionInfo {
  std::uint32_t FileVersionMS = 0, FileVersionLS = 0;
  std::uint32_t ProductVersionMS = 0, ProductVersionLS = 0;
  std::uint32_t FileFlagsMask = 0, FileFlags = 0, FileOS = 0, FileType = 0, FileSubtype = 0;
  std::uint32_t FileDateMS = 0, FileDateLS = 0;
  struct TStringTable {
    std::string Key;  // language and code page in hex, "040504E2"
    std::vector<std::pair<std::string, std::string>> Strings;
  };
  std::vector<TStringTable> StringTables;
  // Each a language in the low 16 bits and a code page in the high 16 bits.
  std::vector<std::uint32_t> Translations;
};

QUARVEL_EXPORT TVersionInfo ParseVersionInfo(std::span<const std::uint8_t> Bytes);
QUARVEL_EXPORT std::vector<std::uint8_t> BuildVersionInfo(const TVersionInfo& Info);

// ---- Pictures: an uncompressed device-independent bitmap of 4 bits a pixel (a palette
// bitmap, or an icon's image with its mask), decoded into rows from the top.
struct QUARVEL_EXPORT TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Indices;     // palette index of each pixel
  std::vector<bool> Transparent;         // from an icon's mask; empty for a bitmap
  std::vector<std::uint32_t> Palette;    // 0xRRGGBB
  std::uint32_t Argb(int X, int Y) const;
};

QUARVEL_EXPORT TPicture DecodeBitmap(std::span<const std::uint8_t> Bytes);
QUARVEL_EXPORT TPicture DecodeIconImage(std::span<const std::uint8_t> Bytes);

}  // namespace vcl
