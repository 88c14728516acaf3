// The package's resources as a host finds them through the module's resource instance:
// the palette bitmaps and the icon byte by byte against their picture sources, the
// version block, the description, the build options, and a localized resource library.
#include <gtest/gtest.h>

#include <cstring>

#include "PackageFixture.h"
#include "support/ElfFile.h"
#include "support/PictureSource.h"
#include "vcl/core/Classes.h"
#include "vcl/core/TypInfo.h"

using namespace quarvel_test;

namespace {

// The exact text that the DESCRIPTION resource, the read-only data and the build options are all
// compared against.
const std::string Description = "Quarvel exception logging components";

// Assembles a little-endian 32-bit value from the four bytes at At. The top byte is widened to
// std::uint32_t before the 24-bit shift, because a byte promoted to int and shifted by 24 would
// overflow when it is 128 or more. At + 3 must lie inside B.
std::uint32_t U32(std::span<const std::uint8_t> B, std::size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | std::uint32_t(B[At + 3]) << 24;
}
// Little-endian 16-bit counterpart of U32; the bytes at At and At + 1 must both lie inside B.
std::uint16_t U16(std::span<const std::uint8_t> B, std::size_t At) { return static_cast<std::uint16_t>(B[At] | B[At + 1] << 8); }

std::vector<std::vector<int>> ReadSource(const std::string& Name) {
  return ReadPictureSource(std::string(QUARVEL_PICTURES) + "/" + Name);
}

// Checks the 16 palette entries that follow the 40-byte information header. StandardColours packs
// red in bits 16 to 23, so entry 2, at bytes 48 to 51, must hold its blue, green and red bytes and
// then a zero.
void ExpectStandardPalette(std::span<const std::uint8_t> B) {
  for (int I = 0; I < 16; ++I) {
    std::size_t At = 40 + 4 * static_cast<std::size_t>(I);  // blue, green, red, 0
    EXPECT_EQ(B[At + 2], StandardColours[I] >> 16) << "red of palette entry " << I;
    EXPECT_EQ(B[At + 1], StandardColours[I] >> 8 & 0xFF) << "green of palette entry " << I;
    EXPECT_EQ(B[At], StandardColours[I] & 0xFF) << "blue of palette entry " << I;
    EXPECT_EQ(B[At + 3], 0);
  }
}

// One parameter row: the class to look up, its bitmap's resource name, the picture source to
// compare against, and the package to load.
struct TPaletteBitmap {
  const char* ClassName;
  const char* Resource;
  const char* Source;
  // A reference, not a copy, so the string it names must live as long as the table.
  const std::string& Package;  // the package that carries the class and its bitmap
};
// Lets gtest print a parameter by its resource name in test output.
void PrintTo(const TPaletteBitmap& B, std::ostream* Out) { *Out << B.Resource; }
const TPaletteBitmap PaletteBitmaps[] = {
    {"TVelmar", "TVELMAR", "TVelmar.pic", PackagePath},
    {"TVelmarWindow", "TVELMARWINDOW", "TVelmarWindow.pic", PackagePath},
    {"TVelmarFile", "TVELMARFILE", "TVelmarFile.pic", PackagePath},
    {"TVelmarJournal", "TVELMARJOURNAL", "TVelmarJournal.pic", SystemPackagePath},
};

class PaletteBitmapTest : public ::testing::TestWithParam<TPaletteBitmap> {};

}  // namespace

TEST_P(PaletteBitmapTest, FoundByUpperCasedClassNameWithItsLayoutAndPicture) {
  TLoadedPackage P(GetParam().Package);
  vcl::RegisterPackage(P.Module());
  const vcl::TMetaClass* Class = vcl::FindClass(GetParam().ClassName);
  ASSERT_NE(Class, nullptr);
  vcl::HINSTANCE Res = vcl::FindClassHInstance(*Class);
  EXPECT_EQ(Res, P.Module());
  // Upper-casing the class name must yield the table's resource name, so the lookup on the next
  // line and the table agree.
  ASSERT_EQ(vcl::UpperCase(Class->ClassName), GetParam().Resource);
  auto R = vcl::FindResource(Res, vcl::UpperCase(Class->ClassName), vcl::RT_BITMAP);
  ASSERT_TRUE(R.has_value());
  std::span<const std::uint8_t> B = R->Data;
  // 392 bytes is 40 header bytes, 64 palette bytes and 24 rows of 12 bytes (24 pixels at 4 bits,
  // already a multiple of 4), so pixel data starts at byte 104.
  ASSERT_EQ(B.size(), 392u);
  EXPECT_EQ(U32(B, 0), 40u);   // information header size
  EXPECT_EQ(U32(B, 4), 24u);   // width
  EXPECT_EQ(U32(B, 8), 24u);   // height, positive: rows from the bottom
  EXPECT_EQ(U16(B, 12), 1u);   // planes
  EXPECT_EQ(U16(B, 14), 4u);   // bits a pixel
  EXPECT_EQ(U32(B, 16), 0u);   // uncompressed
  ExpectStandardPalette(B);
  // Rows are stored bottom first, so byte 104 holds the two leftmost pixels of the lowest row, and
  // its high nibble is the first of them.
  EXPECT_EQ(B[104] >> 4, 3) << "the lower-left pixel is olive";

  auto Source = ReadSource(GetParam().Source);
  ASSERT_EQ(Source.size(), 24u);
  for (int Y = 0; Y < 24; ++Y)
    for (int X = 0; X < 24; ++X) {
      // Source row Y is file row 23 - Y; X / 2 picks the byte, and an even X reads the high
      // nibble. For X = 5, Y = 0 that is byte 104 + 276 + 2 = 382, low nibble.
      std::uint8_t Byte = B[104 + (23 - Y) * 12 + X / 2];
      EXPECT_EQ(X % 2 ? Byte & 0xF : Byte >> 4, Source[Y][X]) << "pixel " << X << "," << Y;
    }
  // Names are found whatever their letter case; another type is another resource.
  EXPECT_TRUE(vcl::FindResource(Res, Class->ClassName, vcl::RT_BITMAP).has_value());
  EXPECT_FALSE(vcl::FindResource(Res, GetParam().Resource, vcl::RT_RCDATA).has_value());
}

// Each test is named after its ClassName, which gtest requires to be unique and made only of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Classes, PaletteBitmapTest, ::testing::ValuesIn(PaletteBitmaps),
                         [](const auto& Info) { return std::string(Info.param.ClassName); });

TEST(PackageResources, IconGroupAndImageWithMask) {
  TLoadedPackage P(PackagePath);
  auto Group = vcl::FindResource(P.Module(), "MAINICON", vcl::RT_GROUP_ICON);
  ASSERT_TRUE(Group.has_value());
  std::span<const std::uint8_t> G = Group->Data;
  // A 6-byte header and one 14-byte entry: width, height and colour count as single bytes, then
  // planes, bits a pixel, the image's byte size and its resource id.
  ASSERT_EQ(G.size(), 20u);
  EXPECT_EQ(U16(G, 0), 0u);
  EXPECT_EQ(U16(G, 2), 1u);  // icons
  EXPECT_EQ(U16(G, 4), 1u);  // one image
  EXPECT_EQ(G[6], 32);
  EXPECT_EQ(G[7], 32);
  EXPECT_EQ(G[8], 16);
  EXPECT_EQ(U16(G, 10), 1u);
  EXPECT_EQ(U16(G, 12), 4u);
  // Must equal the image size checked after the lookup below.
  EXPECT_EQ(U32(G, 14), 744u);
  std::uint16_t Id = U16(G, 18);

  // The image is found by number: an Id of 1 gives the name "#1".
  auto Image = vcl::FindResource(P.Module(), "#" + std::to_string(Id), vcl::RT_ICON);
  ASSERT_TRUE(Image.has_value());
  std::span<const std::uint8_t> B = Image->Data;
  // 744 is 40 header bytes, 64 palette bytes, 512 image bytes (32 rows of 16) and 128 mask bytes
  // (32 rows of 4), so the mask starts at byte 616.
  ASSERT_EQ(B.size(), 744u);
  EXPECT_EQ(U32(B, 0), 40u);
  EXPECT_EQ(U32(B, 4), 32u);
  EXPECT_EQ(U32(B, 8), 64u);  // image and mask
  EXPECT_EQ(U16(B, 14), 4u);
  ExpectStandardPalette(B);
  auto Source = ReadSource("MainIcon.pic");
  ASSERT_EQ(Source.size(), 32u);
  int Transparent = 0;
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      // One mask bit a pixel, rows bottom first, highest bit leftmost: for X = 10 it is bit 5 of
      // byte 1 of the row.
      bool Masked = (B[104 + 512 + (31 - Y) * 4 + X / 8] >> (7 - X % 8)) & 1;
      // A negative source value marks a transparent pixel, whose mask bit must be set; colours are
      // compared only where the mask bit is clear.
      EXPECT_EQ(Masked, Source[Y][X] < 0) << "mask " << X << "," << Y;
      Transparent += Masked;
      if (!Masked) {
        std::uint8_t Byte = B[104 + (31 - Y) * 16 + X / 2];
        EXPECT_EQ(X % 2 ? Byte & 0xF : Byte >> 4, Source[Y][X]) << "pixel " << X << "," << Y;
      }
    }
  // Strictly between none and all 1024 pixels, so the mask has both transparent and opaque parts.
  EXPECT_GT(Transparent, 0);
  EXPECT_LT(Transparent, 32 * 32);
}

TEST(PackageResources, VersionBlockParsedBack) {
  TLoadedPackage P(PackagePath);
  auto R = vcl::FindResource(P.Module(), "#1", vcl::RT_VERSION);
  ASSERT_TRUE(R.has_value());
  std::span<const std::uint8_t> B = R->Data;
  // The platform's layout, read by hand: the root block and its fixed part.
  EXPECT_EQ(U16(B, 0), B.size());
  EXPECT_EQ(U16(B, 2), 52u);
  std::string Key;
  // The key starts at byte 6 as 16-bit characters ended by a zero unit, each narrowed to a char.
  for (std::size_t I = 6; U16(B, I); I += 2) Key += static_cast<char>(U16(B, I));
  EXPECT_EQ(Key, "VS_VERSION_INFO");
  // The 15-character key and its terminator fill bytes 6 to 37, and padding to a 4-byte boundary
  // puts the fixed part at byte 40.
  EXPECT_EQ(U32(B, 40), 0xFEEF04BDu);

  vcl::TVersionInfo V = vcl::ParseVersionInfo(B);
  EXPECT_EQ(V.FileVersionMS, 0x00010000u);
  EXPECT_EQ(V.FileVersionLS, 0u);
  EXPECT_EQ(V.ProductVersionMS, 0x00010000u);
  EXPECT_EQ(V.ProductVersionLS, 0u);
  EXPECT_EQ(V.FileFlagsMask, 0x3Fu);
  EXPECT_EQ(V.FileFlags, 0u);
  EXPECT_EQ(V.FileOS, 4u);
  EXPECT_EQ(V.FileType, 1u);
  EXPECT_EQ(V.FileSubtype, 0u);
  EXPECT_EQ(V.FileDateMS, 0u);
  EXPECT_EQ(V.FileDateLS, 0u);
  ASSERT_EQ(V.StringTables.size(), 1u);
  EXPECT_EQ(V.StringTables[0].Key, "040504E2");
  int Filled = 0;
  for (const auto& [Name, Value] : V.StringTables[0].Strings) {
    if (Name == "FileVersion" || Name == "ProductVersion") {
      EXPECT_EQ(Value, "1.0.0.0") << Name;
      ++Filled;
    } else {
      EXPECT_EQ(Value, "") << Name;
    }
  }
  EXPECT_EQ(Filled, 2);
  // Holds the same two 16-bit halves as the string table key, in the other order.
  EXPECT_EQ(V.Translations, std::vector<std::uint32_t>{0x04E20405});
}

TEST(PackageResources, VersionBlockRoundTripsAndRefusesDamage) {
  vcl::TVersionInfo V;
  V.FileVersionMS = 0x00020003;
  V.StringTables.push_back({"040904B0", {{"ProductName", "Quarvel"}, {"Comments", ""}}});
  V.Translations = {0x04B00409};
  std::vector<std::uint8_t> B = vcl::BuildVersionInfo(V);
  vcl::TVersionInfo Back = vcl::ParseVersionInfo(B);
  EXPECT_EQ(Back.FileVersionMS, 0x00020003u);
  ASSERT_EQ(Back.StringTables.size(), 1u);
  EXPECT_EQ(Back.StringTables[0].Strings, V.StringTables[0].Strings);
  EXPECT_EQ(Back.Translations, V.Translations);
  // Cuts after the first two words, at the fixed part's offset, and two bytes short of the end;
  // each shortened block must make ParseVersionInfo throw EResourceError.
  for (std::size_t Cut : {std::size_t{4}, std::size_t{40}, B.size() - 2}) {
    std::vector<std::uint8_t> Short(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(Cut));
    EXPECT_THROW(vcl::ParseVersionInfo(Short), vcl::EResourceError) << Cut;
  }
}

TEST(PackageResources, DescriptionAsUtf16AndAsSingleByteReadOnlyData) {
  TLoadedPackage P(PackagePath);
  auto R = vcl::FindResource(P.Module(), "DESCRIPTION", vcl::RT_RCDATA);
  ASSERT_TRUE(R.has_value());
  // Stored as 16-bit characters plus a zero terminator, so the 36-character description takes 74
  // bytes.
  ASSERT_EQ(R->Data.size(), 2 * (Description.size() + 1));
  std::string Text;
  // The loop stops before the terminator, so with 74 bytes the last pair read is bytes 70 and 71;
  // every high byte must be zero.
  for (std::size_t I = 0; I + 2 < R->Data.size(); I += 2) {
    EXPECT_EQ(R->Data[I + 1], 0);
    Text += static_cast<char>(R->Data[I]);
  }
  EXPECT_EQ(Text, Description);
  EXPECT_EQ(U16(R->Data, R->Data.size() - 2), 0u);
  EXPECT_NE(Text.find("Quarvel"), std::string::npos);

  TElfFile Elf(PackagePath);
  std::string_view ReadOnly = Elf.Section(".rodata");
  // The description followed by a zero byte must also appear as a single-byte string in the file's
  // read-only data section.
  EXPECT_NE(ReadOnly.find(Description + std::string(1, '\0')), std::string_view::npos);
}

TEST(PackageResources, BuildOptionsEndWithTheDescription) {
  TLoadedPackage P(PackagePath);
  auto R = vcl::FindResource(P.Module(), "PACKAGEOPTIONS", vcl::RT_RCDATA);
  ASSERT_TRUE(R.has_value());
  std::string Text(R->Data.begin(), R->Data.end());
  // The options are taken as raw bytes and must end with an exclamation mark followed by the
  // description.
  EXPECT_TRUE(Text.ends_with("!" + Description)) << Text;
  EXPECT_NE(Text.find("Quarvel::logfile=vmFile"), std::string::npos) << Text;
}

TEST(PackageResources, ReadFromTheFileWithoutLoading) {
  // Reads resources straight from the file; IsLoaded confirms that opening the file does not load
  // the package.
  vcl::TResourceFile File(PackagePath);
  EXPECT_FALSE(IsLoaded(PackagePath));
  for (const char* Name : {"TVELMAR", "TVELMARWINDOW", "TVELMARFILE"}) {
    auto R = File.Find(Name, vcl::RT_BITMAP);
    ASSERT_TRUE(R.has_value()) << Name;
    EXPECT_EQ(R->Data.size(), 392u);
  }
  // The PACKAGEINFO data must list exactly one required package, the run-time package.
  EXPECT_EQ(vcl::ParsePackageInfo(File.Find("PACKAGEINFO", vcl::RT_RCDATA)->Data).Requires,
            std::vector<std::string>{RuntimeName});
}

// ---- a localized resource library beside the package

namespace {

struct TLocaleCase {
  const char* Name;
  const char* Locale;                    // LC_ALL
  std::vector<const char*> Files;        // resource libraries placed beside the package
  const char* Chosen;                    // the one used; null: the package itself
};
void PrintTo(const TLocaleCase& C, std::ostream* Out) { *Out << C.Name; }

// The cases expect language with territory to win over language alone, codeset and modifier to be
// ignored, another language to find nothing, and no library to be used under the C locale even
// when a file with that suffix exists.
const TLocaleCase LocaleCases[] = {
    {"LanguageAndTerritory", "cs_CZ.UTF-8", {"Qvl.so.cs_CZ", "Qvl.so.cs"}, "Qvl.so.cs_CZ"},
    {"LanguageAlone", "cs_CZ.UTF-8", {"Qvl.so.cs"}, "Qvl.so.cs"},
    {"LanguageWithoutTerritory", "cs", {"Qvl.so.cs"}, "Qvl.so.cs"},
    {"ModifierDropped", "cs_CZ@euro", {"Qvl.so.cs_CZ"}, "Qvl.so.cs_CZ"},
    {"OtherLanguage", "de_DE.UTF-8", {"Qvl.so.cs"}, nullptr},
    {"StandardLocale", "C", {"Qvl.so.cs", "Qvl.so.C"}, nullptr},
    {"NoLibrary", "cs_CZ.UTF-8", {}, nullptr},
};

class LocalizedResourceTest : public ::testing::TestWithParam<TLocaleCase> {
 protected:
  // Saves LC_ALL before the test sets it, so TearDown can restore it, or unset it, and later tests
  // see the original locale.
  void SetUp() override {
    const char* Old = std::getenv("LC_ALL");
    FOld = Old ? std::optional<std::string>(Old) : std::nullopt;
  }
  void TearDown() override {
    if (FOld)
      setenv("LC_ALL", FOld->c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  std::optional<std::string> FOld;
};

// Reads 16-bit units up to the first zero unit or the end; any unit of 128 or more becomes '?',
// which is why the expected localized text carries '?' in place of its non-ASCII letters.
std::string Utf16Text(std::span<const std::uint8_t> B) {
  std::string S;
  for (std::size_t I = 0; I + 1 < B.size(); I += 2) {
    std::uint16_t C = U16(B, I);
    if (!C) break;
    S += C < 128 ? static_cast<char>(C) : '?';
  }
  return S;
}

}  // namespace

TEST_P(LocalizedResourceTest, FoundBesideThePackageUsedAndReleased) {
  const TLocaleCase& Case = GetParam();
  TTempDir Dir;
  // A folder deeper than the platform's 260 characters: the path is never cut.
  std::string Folder = Dir.Path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(40, 'f');
  std::filesystem::create_directories(Folder);
  std::filesystem::copy_file(PackagePath, Folder + "/Qvl.so");
  // Each listed name is a copy of the same resource library, so only its name tells which one was
  // chosen.
  for (const char* F : Case.Files) std::filesystem::copy_file(QUARVEL_RESOURCE_LIBRARY, Folder + "/" + F);
  setenv("LC_ALL", Case.Locale, 1);

  // Baseline of loaded objects: the package adds one, a chosen resource library adds a second, and
  // both must be gone once P leaves its scope.
  std::size_t Objects = LoadedObjects().size();
  {
    TLoadedPackage P(Folder + "/Qvl.so");
    // Taken as this package's module; the next line asserts that it is.
    const vcl::TLibModule* Module = vcl::LibModules().front();
    ASSERT_EQ(Module->Instance, P.Module());
    EXPECT_EQ(vcl::FindResourceHInstance(P.Module()), Module->ResInstance);
    auto Text = vcl::FindResource(Module->ResInstance, "DESCRIPTION", vcl::RT_RCDATA);
    ASSERT_TRUE(Text.has_value());
    if (Case.Chosen) {
      EXPECT_NE(Module->ResInstance, P.Module());
      EXPECT_TRUE(IsLoaded(Folder + "/" + Case.Chosen));
      EXPECT_EQ(LoadedObjects().size(), Objects + 2);
      EXPECT_EQ(Utf16Text(Text->Data), "Komponenty Quarvel pro z?znam v?jimek");
      vcl::RegisterPackage(P.Module());
      // After registration the class's instance is the resource library, so class resources such
      // as its bitmap are looked up there.
      EXPECT_EQ(vcl::FindClassHInstance(*vcl::FindClass("TVelmar")), Module->ResInstance);
    } else {
      EXPECT_EQ(Module->ResInstance, P.Module());
      EXPECT_EQ(LoadedObjects().size(), Objects + 1);
      EXPECT_EQ(Utf16Text(Text->Data), Description);
    }
  }
  EXPECT_EQ(LoadedObjects().size(), Objects);  // the package and its resource library are gone
}

// Each case is named by its Name field.
INSTANTIATE_TEST_SUITE_P(Locales, LocalizedResourceTest, ::testing::ValuesIn(LocaleCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
