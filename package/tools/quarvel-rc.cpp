// quarvel-rc: turns a package's resource sources into the resource note of its library.
//
//   quarvel-rc OUTPUT.cpp [--bitmap NAME FILE.pic]... [--icon NAME FILE.pic]
//              [--version A.B.C.D LANGCODEPAGE] [--description TEXT]
//              [--package-info FILE.pkg] [--options ALIASES]
//
// OUTPUT.cpp places the note in the library's read-only data (see vcl/packages/Resources.h).
// A picture source (.pic) is text: a legend that gives each character a colour, then
// the picture, one character a pixel, the top row first:
//
//   legend
//     . olive
//     k black
//     - transparent      (icons only: the pixel is left out by the mask)
//   picture 24 24
//   ......kkkkkk.........
//
// A descriptor source (.pkg) says what PACKAGEINFO declares:
//
//   kind package
//   flags design-only never-build
//   requires VCL40
//   contains Qvl main package
//   contains vmFile
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vcl/packages/Resources.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Every error in the tool ends up here; main catches the exception, prints it after "quarvel-rc: "
// and returns 1, and a failure before the writing step leaves OUTPUT untouched.
[[noreturn]] void Fail(const std::string& What) { throw std::runtime_error(What); }

// The 16 standard colours in the platform's palette order.
const std::array<std::pair<const char*, std::uint32_t>, 16> Colours{{
    {"black", 0x000000}, {"maroon", 0x800000}, {"green", 0x008000}, {"olive", 0x808000},
    {"navy", 0x000080}, {"purple", 0x800080}, {"teal", 0x008080}, {"silver", 0xC0C0C0},
    {"grey", 0x808080}, {"red", 0xFF0000}, {"lime", 0x00FF00}, {"yellow", 0xFFFF00},
    {"blue", 0x0000FF}, {"fuchsia", 0xFF00FF}, {"aqua", 0x00FFFF}, {"white", 0xFFFFFF},
}};
// A pixel value below zero marks an icon pixel the mask hides; ReadPicture uses -2, not this
// value, for a colour name it has not matched.
constexpr int TransparentIndex = -1;

// Little-endian, low byte first: 40 goes out as 28 00 00 00. Put16 below follows the same order.
void Put32(TBytes& B, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) B.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}
void Put16(TBytes& B, std::uint16_t V) {
  B.push_back(static_cast<std::uint8_t>(V));
  B.push_back(static_cast<std::uint8_t>(V >> 8));
}

// Reads the whole file as bytes, so CR characters survive until the picture reader strips them.
std::string ReadText(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) Fail("cannot read " + FileName);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

struct TPictureSource {
  int Width = 0, Height = 0;
  std::vector<int> Pixels;  // palette index, or TransparentIndex
};

// A colour's index is its position in Colours, and PutHeader writes the palette from that same
// table, so a legend entry ". olive" gives index 3 both here and in the palette. The reader moves
// between three states: before any section, legend, and picture.
TPictureSource ReadPicture(const std::string& FileName, bool Icon) {
  std::istringstream In(ReadText(FileName));
  std::map<char, int> Legend;
  TPictureSource P;
  std::string Line;
  int LineNo = 0;
  enum { None, InLegend, InPicture } Section = None;
  auto Where = [&] { return FileName + ":" + std::to_string(LineNo) + ": "; };
  while (std::getline(In, Line)) {
    ++LineNo;
    // Accepts sources saved with CRLF line ends.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Skipping stops once the picture begins. A blank or '#' line there is read as a row, so '#'
    // can be a legend character.
    if (Section != InPicture && (Line.empty() || Line[0] == '#')) continue;
    if (Line == "legend") {
      Section = InLegend;
      continue;
    }
    // "picture 24 24" sets Width and Height to 24. Both must be positive, so Width * Height later
    // counts the pixels expected.
    if (Line.rfind("picture ", 0) == 0) {
      std::istringstream Size(Line.substr(8));
      if (!(Size >> P.Width >> P.Height) || P.Width <= 0 || P.Height <= 0) Fail(Where() + "picture WIDTH HEIGHT expected");
      Section = InPicture;
      continue;
    }
    if (Section == InLegend) {
      std::istringstream Entry(Line);
      std::string Char, Colour;
      if (!(Entry >> Char >> Colour) || Char.size() != 1) Fail(Where() + "legend entry 'CHARACTER COLOUR' expected");
      // -2 stays when no name matches. "transparent" is accepted only for icons, so in a bitmap
      // source it fails as an unknown colour.
      int Index = -2;
      for (std::size_t I = 0; I < Colours.size(); ++I)
        if (Colour == Colours[I].first) Index = static_cast<int>(I);
      if (Colour == "transparent" && Icon) Index = TransparentIndex;
      if (Index == -2) Fail(Where() + "unknown colour " + Colour);
      // Each legend character may be defined once; a second definition of the same character fails
      // the file.
      if (!Legend.emplace(Char[0], Index).second) Fail(Where() + "character '" + Char + "' given twice");
    } else if (Section == InPicture) {
      // Once Width * Height pixels are read, only blank lines may follow, which allows trailing
      // empty lines.
      if (static_cast<int>(P.Pixels.size()) >= P.Width * P.Height) {
        if (Line.empty()) continue;
        Fail(Where() + "more rows than the picture's height");
      }
      // Every row must be exactly Width characters, so the pixel vector stays row-major and
      // Pixels[Y * Width + X] addresses pixel (X, Y).
      if (static_cast<int>(Line.size()) != P.Width)
        Fail(Where() + "a row of " + std::to_string(Line.size()) + " characters; the picture is " +
             std::to_string(P.Width) + " wide");
      for (char C : Line) {
        auto It = Legend.find(C);
        if (It == Legend.end()) Fail(Where() + "character '" + std::string(1, C) + "' is not in the legend");
        P.Pixels.push_back(It->second);
      }
    } else {
      Fail(Where() + "'legend' or 'picture' expected");
    }
  }
  // A picture cut short fails here. The count check at 508 has already failed a picture that is
  // too long.
  if (static_cast<int>(P.Pixels.size()) != P.Width * P.Height) Fail(FileName + ": fewer rows than the picture's height");
  return P;
}

// Information header and palette of a 4-bit picture; Rows is the height the header states.
void PutHeader(TBytes& B, int Width, int Rows, std::uint32_t ImageSize) {
  // The header's own size in bytes. The 16 palette entries of 4 bytes follow, so header and
  // palette take 104 bytes.
  Put32(B, 40);
  Put32(B, static_cast<std::uint32_t>(Width));
  // Height is passed in rather than taken from the source because IconImage states twice the
  // picture's height.
  Put32(B, static_cast<std::uint32_t>(Rows));  // positive: rows stored from the bottom
  Put16(B, 1);
  // Bits per pixel: 4, so two pixels share a byte and any of the 16 palette entries can be
  // addressed.
  Put16(B, 4);
  Put32(B, 0);  // uncompressed
  Put32(B, ImageSize);
  Put32(B, 0);
  Put32(B, 0);
  Put32(B, 0);  // all 16 colours
  Put32(B, 0);
  // Each entry blue, green, red, 0: as a little-endian number that is 0x00RRGGBB.
  for (const auto& [Name, Rgb] : Colours) Put32(B, Rgb);
}

void PutPixels(TBytes& B, const TPictureSource& P) {
  // Rows are padded to a multiple of 4 bytes. For a width of 24: 24*4 = 96 bits, (96+31)/32 = 3
  // words, 12 bytes; for a width of 5: 20 bits round up to 4 bytes.
  std::size_t Stride = ((static_cast<std::size_t>(P.Width) * 4 + 31) / 32) * 4;
  // Rows are written from the bottom up, matching the positive height in the header.
  for (int Y = P.Height - 1; Y >= 0; --Y) {
    TBytes Row(Stride, 0);
    for (int X = 0; X < P.Width; ++X) {
      int Index = P.Pixels[static_cast<std::size_t>(Y) * P.Width + X];
      // A transparent pixel is written as palette index 0. For icons, the mask decides whether it
      // shows.
      auto Nibble = static_cast<std::uint8_t>(Index < 0 ? 0 : Index);
      // An even X goes in the high nibble and an odd X in the low nibble, so pixels 0 and 1 with
      // indices 3 and 0 give the byte 0x30.
      Row[X / 2] |= X % 2 ? Nibble : static_cast<std::uint8_t>(Nibble << 4);
    }
    B.insert(B.end(), Row.begin(), Row.end());
  }
}

TBytes Bitmap(const TPictureSource& P) {
  std::size_t Stride = ((static_cast<std::size_t>(P.Width) * 4 + 31) / 32) * 4;
  TBytes B;
  // For a 24 x 24 picture, ImageSize is 12 * 24 = 288, and the whole bitmap is 104 + 288 = 392
  // bytes.
  PutHeader(B, P.Width, P.Height, static_cast<std::uint32_t>(Stride * P.Height));
  PutPixels(B, P);
  return B;
}

TBytes IconImage(const TPictureSource& P) {
  std::size_t Stride = ((static_cast<std::size_t>(P.Width) * 4 + 31) / 32) * 4;
  // The mask uses one bit per pixel, also padded to 4 bytes: for a width of 24, (24+31)/32 = 1
  // word, 4 bytes per row.
  std::size_t MaskStride = ((static_cast<std::size_t>(P.Width) + 31) / 32) * 4;
  TBytes B;
  // An icon's header counts the image and its mask as one picture of twice the height.
  PutHeader(B, P.Width, 2 * P.Height, static_cast<std::uint32_t>((Stride + MaskStride) * P.Height));
  PutPixels(B, P);
  // The mask follows the colour rows, also from the bottom up. A set bit marks a transparent
  // pixel, and the leftmost pixel is the byte's high bit.
  for (int Y = P.Height - 1; Y >= 0; --Y) {
    TBytes Row(MaskStride, 0);
    for (int X = 0; X < P.Width; ++X)
      if (P.Pixels[static_cast<std::size_t>(Y) * P.Width + X] == TransparentIndex)
        Row[X / 8] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
    B.insert(B.end(), Row.begin(), Row.end());
  }
  return B;
}

// A one-image icon directory: reserved, type and count words, then one 14-byte entry, 20 bytes in
// all. Id must equal the number in the "#Id" name main gives the matching RT_ICON item.
TBytes GroupIcon(const TPictureSource& P, std::size_t ImageSize, std::uint16_t Id) {
  TBytes B;
  Put16(B, 0);
  Put16(B, 1);  // icons
  Put16(B, 1);  // one image
  // The width and height are cut to one byte each.
  B.push_back(static_cast<std::uint8_t>(P.Width));
  B.push_back(static_cast<std::uint8_t>(P.Height));
  B.push_back(16);
  B.push_back(0);
  Put16(B, 1);
  Put16(B, 4);
  Put32(B, static_cast<std::uint32_t>(ImageSize));
  Put16(B, Id);
  return B;
}

// Decodes UTF-8 by its lead byte into a code point and writes little-endian UTF-16 with a 0
// terminator. U+1F600 becomes 0xF600 after subtracting 0x10000, then the pair D83D DE00.
TBytes Utf16(const std::string& Utf8) {
  TBytes B;
  for (std::size_t I = 0; I < Utf8.size();) {
    auto C = static_cast<unsigned char>(Utf8[I]);
    std::uint32_t Code;
    int More;
    if (C < 0x80) Code = C, More = 0;
    else if ((C & 0xE0) == 0xC0) Code = C & 0x1F, More = 1;
    else if ((C & 0xF0) == 0xE0) Code = C & 0x0F, More = 2;
    else if ((C & 0xF8) == 0xF0) Code = C & 0x07, More = 3;
    else Fail("description is not UTF-8");
    // The sequence's last byte is at I + More, so it must lie before the end. A lead byte with too
    // few bytes after it fails.
    if (More > 0 && I + static_cast<std::size_t>(More) >= Utf8.size()) Fail("description is not UTF-8");
    for (int K = 1; K <= More; ++K) {
      auto D = static_cast<unsigned char>(Utf8[I + K]);
      if ((D & 0xC0) != 0x80) Fail("description is not UTF-8");
      Code = Code << 6 | (D & 0x3F);
    }
    I += 1 + More;
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Put16(B, static_cast<std::uint16_t>(0xD800 + (Code >> 10)));
      Put16(B, static_cast<std::uint16_t>(0xDC00 + (Code & 0x3FF)));
    } else {
      Put16(B, static_cast<std::uint16_t>(Code));
    }
  }
  Put16(B, 0);
  return B;
}

TBytes PackageInfo(const std::string& FileName) {
  std::istringstream In(ReadText(FileName));
  vcl::TPackageInfo Info;
  std::string Line;
  int LineNo = 0;
  while (std::getline(In, Line)) {
    ++LineNo;
    std::istringstream Words(Line);
    std::string Key, Word;
    // Blank lines and lines whose first word starts with '#' are skipped. Each other line's first
    // word picks the entry.
    if (!(Words >> Key) || Key[0] == '#') continue;
    auto Where = [&] { return FileName + ":" + std::to_string(LineNo) + ": "; };
    if (Key == "kind") {
      // A kind line with no word leaves Word empty and fails as an unknown kind.
      Words >> Word;
      if (Word == "package") Info.Kind = vcl::mkPackage;
      else if (Word == "library") Info.Kind = vcl::mkLibrary;
      else if (Word == "executable") Info.Kind = vcl::mkExecutable;
      else Fail(Where() + "unknown kind " + Word);
    } else if (Key == "flags") {
      // Flags are ORed, so several flags lines add up.
      while (Words >> Word) {
        if (Word == "never-build") Info.Flags |= vcl::pfNeverBuild;
        else if (Word == "design-only") Info.Flags |= vcl::pfDesignOnly;
        else if (Word == "run-only") Info.Flags |= vcl::pfRunOnly;
        else if (Word == "ignore-duplicates") Info.Flags |= vcl::pfIgnoreDupUnits;
        else Fail(Where() + "unknown flag " + Word);
      }
    } else if (Key == "requires") {
      while (Words >> Word) Info.Requires.push_back(Word);
    } else if (Key == "contains") {
      vcl::TContainedModule M;
      // A contains line needs a module name; the words after it are that module's flags.
      if (!(Words >> M.Name)) Fail(Where() + "module name expected");
      while (Words >> Word) {
        if (Word == "main") M.Flags |= vcl::ufMainUnit;
        else if (Word == "package") M.Flags |= vcl::ufPackageUnit;
        else if (Word == "weak") M.Flags |= vcl::ufWeakUnit;
        else Fail(Where() + "unknown module flag " + Word);
      }
      Info.Contains.push_back(M);
    } else {
      Fail(Where() + "unknown entry " + Key);
    }
  }
  return vcl::BuildPackageInfo(Info);
}

TBytes VersionBlock(const std::string& Version, const std::string& LangCodePage) {
  unsigned V[4];
  char Tail;
  if (std::sscanf(Version.c_str(), "%u.%u.%u.%u%c", &V[0], &V[1], &V[2], &V[3], &Tail) != 4)
    Fail("version A.B.C.D expected, not " + Version);
  if (LangCodePage.size() != 8) Fail("language and code page as 8 hex digits expected");
  // "040904E4" splits into language 0x0409 and code page 0x04E4. A non-hex start makes stoul
  // throw, and main reports that like any other error.
  std::uint32_t Lang = std::stoul(LangCodePage.substr(0, 4), nullptr, 16);
  std::uint32_t CodePage = std::stoul(LangCodePage.substr(4), nullptr, 16);
  vcl::TVersionInfo Info;
  Info.FileVersionMS = Info.ProductVersionMS = V[0] << 16 | V[1];
  Info.FileVersionLS = Info.ProductVersionLS = V[2] << 16 | V[3];
  Info.FileFlagsMask = 0x3F;
  Info.FileOS = 4;
  Info.FileType = 1;
  vcl::TVersionInfo::TStringTable Table{LangCodePage, {}};
  for (const char* Key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                          "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"}) {
    std::string Name = Key;
    // Only FileVersion and ProductVersion get text, the version as given; the other eight keys are
    // written empty.
    Table.Strings.emplace_back(Name, Name == "FileVersion" || Name == "ProductVersion" ? Version : "");
  }
  Info.StringTables.push_back(Table);
  // The language goes in the low half: 0x0409 | 0x04E4 << 16 = 0x04E40409.
  Info.Translations.push_back(Lang | CodePage << 16);
  return vcl::BuildVersionInfo(Info);
}

struct TItem {
  std::uint32_t Type;
  std::string Name;
  TBytes Data;
};

// Lays out a count, then 16 bytes per item (type, name offset, data offset, data size), then the
// NUL-terminated names, then each item's data aligned to 4. The offsets count from the directory's
// start.
TBytes Directory(const std::vector<TItem>& Items) {
  TBytes B;
  Put32(B, static_cast<std::uint32_t>(Items.size()));
  std::size_t Names = 4 + 16 * Items.size();
  std::size_t NamesSize = 0;
  for (const TItem& I : Items) NamesSize += I.Name.size() + 1;
  // For names "A" and "#1" with 5 and 8 bytes of data: names start at 4+32 = 36 and take 2+3 = 5
  // bytes, so the data starts at (36+5+3) & ~3 = 44.
  std::size_t Data = (Names + NamesSize + 3) & ~std::size_t{3};
  std::size_t NameAt = Names, DataAt = Data;
  for (const TItem& I : Items) {
    Put32(B, I.Type);
    Put32(B, static_cast<std::uint32_t>(NameAt));
    Put32(B, static_cast<std::uint32_t>(DataAt));
    Put32(B, static_cast<std::uint32_t>(I.Data.size()));
    NameAt += I.Name.size() + 1;
    // This rounding must match the padding loop at 725. In the example the second item's data
    // lands at (44+5+3) & ~3 = 52, where the writer has padded 49 up to 52.
    DataAt = (DataAt + I.Data.size() + 3) & ~std::size_t{3};
  }
  for (const TItem& I : Items) {
    B.insert(B.end(), I.Name.begin(), I.Name.end());
    B.push_back(0);
  }
  for (const TItem& I : Items) {
    while (B.size() % 4) B.push_back(0);
    B.insert(B.end(), I.Data.begin(), I.Data.end());
  }
  return B;
}

// An ELF note: name size counting its NUL, descriptor size, type, then the name and the
// descriptor, each padded to 4 bytes.
TBytes Note(const TBytes& Descriptor) {
  TBytes B;
  std::string Owner(vcl::ResourceNoteOwner);
  Put32(B, static_cast<std::uint32_t>(Owner.size() + 1));
  Put32(B, static_cast<std::uint32_t>(Descriptor.size()));
  Put32(B, vcl::ResourceNoteType);
  B.insert(B.end(), Owner.begin(), Owner.end());
  B.push_back(0);
  while (B.size() % 4) B.push_back(0);
  B.insert(B.end(), Descriptor.begin(), Descriptor.end());
  while (B.size() % 4) B.push_back(0);
  return B;
}

// Changes ASCII letters only; other bytes pass unchanged.
std::string Upper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) Fail("usage: quarvel-rc OUTPUT.cpp [--bitmap NAME FILE] [--icon NAME FILE] [--version V LANGCP] "
                       "[--description TEXT] [--package-info FILE] [--options ALIASES]");
    std::string Output = argv[1];
    std::vector<TItem> Items;
    std::string Description, Options;
    bool HaveOptions = false;
    // Items keep the order of the command line. PACKAGEOPTIONS is added after the loop, so it uses
    // whatever description was given, even after it.
    for (int I = 2; I < argc; ++I) {
      std::string A = argv[I];
      // Consumes the next argument by advancing I, and fails when the option is last.
      auto Arg = [&]() -> std::string {
        if (I + 1 >= argc) Fail(A + " needs a value");
        return argv[++I];
      };
      if (A == "--bitmap") {
        std::string Name = Upper(Arg());
        Items.push_back({vcl::RT_BITMAP, Name, Bitmap(ReadPicture(Arg(), false))});
      } else if (A == "--icon") {
        std::string Name = Upper(Arg());
        TPictureSource P = ReadPicture(Arg(), true);
        TBytes Image = IconImage(P);
        // Each icon's number is one more than the icons before it, so the first --icon is "#1" and
        // the second "#2".
        std::uint16_t Id = 1;
        for (const TItem& It : Items)
          if (It.Type == vcl::RT_ICON) ++Id;
        Items.push_back({vcl::RT_GROUP_ICON, Name, GroupIcon(P, Image.size(), Id)});
        Items.push_back({vcl::RT_ICON, "#" + std::to_string(Id), Image});
      } else if (A == "--version") {
        // Read into its own variable because the order of evaluation of a call's arguments is
        // unspecified; two Arg() calls inside VersionBlock's call could swap version and code
        // page.
        std::string Version = Arg();
        Items.push_back({vcl::RT_VERSION, "#1", VersionBlock(Version, Arg())});
      } else if (A == "--description") {
        Description = Arg();
        Items.push_back({vcl::RT_RCDATA, "DESCRIPTION", Utf16(Description)});
      } else if (A == "--package-info") {
        Items.push_back({vcl::RT_RCDATA, "PACKAGEINFO", PackageInfo(Arg())});
      } else if (A == "--options") {
        Options = Arg();
        HaveOptions = true;
      } else {
        Fail("unknown option " + A);
      }
    }
    if (HaveOptions) {
      // The build's module aliases, then '!' and the description as single-byte text.
      std::string Text = Options + "!" + Description;
      Items.push_back({vcl::RT_RCDATA, "PACKAGEOPTIONS", TBytes(Text.begin(), Text.end())});
    }
    TBytes Bytes = Note(Directory(Items));
    std::ostringstream Out;
    // Emits one top-level asm statement. Each \\\" in this source becomes \" in the output, a
    // quote inside the assembler's string.
    Out << "// Made by quarvel-rc from the package's resource sources; edit those instead.\n"
        << "__asm__(\".pushsection .note.quarvel.resources,\\\"a\\\",%note\\n\"\n"
        << "        \".balign 4\\n\"\n";
    // Sixteen bytes per .byte directive.
    for (std::size_t I = 0; I < Bytes.size(); I += 16) {
      Out << "        \".byte ";
      for (std::size_t K = I; K < std::min(Bytes.size(), I + 16); ++K) {
        char Hex[8];
        std::snprintf(Hex, sizeof Hex, "0x%02x", Bytes[K]);
        Out << (K > I ? "," : "") << Hex;
      }
      Out << "\\n\"\n";
    }
    Out << "        \".popsection\\n\");\n";
    std::string Text = Out.str();
    // Writing to OUTPUT.tmp first and renaming it leaves OUTPUT either the old file or the
    // complete new one.
    std::string Temp = Output + ".tmp";
    {
      std::ofstream F(Temp, std::ios::binary);
      F << Text;
      // A failed write or flush is reported before the rename, so a partial file never takes
      // OUTPUT's name.
      if (!F.flush()) Fail("cannot write " + Temp);
    }
    if (std::rename(Temp.c_str(), Output.c_str()) != 0) Fail("cannot write " + Output);
    return 0;
  } catch (const std::exception& E) {
    std::cerr << "quarvel-rc: " << E.what() << "\n";
    return 1;
  }
}
