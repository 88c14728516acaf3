// quarvel-designer from the command line: the palette, the bitmaps as PNG files, a form
// built from a script that the demo runs unchanged, and clear refusals of bad input
// that leave no form file behind.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "support/CutFile.h"
#include "support/PictureSource.h"
#include "support/Process.h"
#include "support/TempFiles.h"

using namespace quarvel_test;

namespace {

// Runs the designer binary with Args and returns its result, with an empty environment list and
// quiet standard error. When Stdin holds text it goes into a temporary file, and the designer is
// started through /bin/sh with that file as standard input. The designer's path becomes "$0" and
// the other arguments "$@", so each argument reaches it intact whatever spaces it holds. The
// temporary folder lives until RunProcess has returned.
TRunResult Designer(std::vector<std::string> Args, const std::string& Stdin = {}) {
  // The executable goes first so that both paths below can treat Args as a whole command line.
  Args.insert(Args.begin(), QUARVEL_DESIGNER_EXE);
  if (Stdin.empty()) return RunProcess(Args, {{}, true});
  // A script on standard input comes through a file and the shell-free '-' path.
  TTempDir Dir;
  WriteBytes(Dir / "in", Stdin);
  // The redirection is part of the shell text, while the program and its arguments follow it as
  // separate argv entries. Only the input file's path is spliced into the string.
  std::vector<std::string> Shell{"/bin/sh", "-c", "\"$0\" \"$@\" < " + (Dir / "in")};
  Shell.insert(Shell.end(), Args.begin(), Args.end());
  return RunProcess(Shell, {{}, true});
}

// The demo's form, made the way a user makes it in the designer: a window recorder is
// placed, linked and deleted again on the way.
std::string DemoScript(const std::string& LogFile) {
  // Each line is one designer command. VelmarWindow1 is linked to Velmar1 and then deleted, so the
  // saved form must show LogWindow = nil and no trace of the window. The log file's path is
  // spliced in so the demo writes to this test's folder.
  return "# the demo's main form\n"
         "form MainForm: TDemoForm\n"
         "set MainForm.Caption = 'Quarvel demo'\n"
         "add Velmar1: TVelmar\n"
         "add VelmarWindow1: TVelmarWindow\n"
         "add VelmarFile1: TVelmarFile\n"
         "set Velmar1.Active = True\n"
         "set Velmar1.LogWindow = VelmarWindow1\n"
         "set Velmar1.LogFile = VelmarFile1\n"
         "set Velmar1.UserRemark = 'designed'\n"
         "set Velmar1.OnAfterExcept = Velmar1AfterExcept\n"
         "set VelmarFile1.Active = True\n"
         "set VelmarFile1.FileName = '" + LogFile + "'\n"
         "set VelmarFile1.WriteExceptMsg = True\n"
         "set VelmarFile1.WriteUserRemark = True\n"
         "set VelmarFile1.WriteComponent = True\n"
         "delete VelmarWindow1\n"
         "add RaiseButton: TButton\n"
         "set RaiseButton.Caption = 'Raise'\n"
         "set RaiseButton.OnClick = RaiseButtonClick\n";
}

// Reads four bytes at At as one big-endian unsigned number. For example, bytes 00 00 01 2C give
// 300. The caller must make sure At + 3 lies inside B.
std::uint32_t Be32(const std::string& B, std::size_t At) {
  return std::uint32_t(static_cast<std::uint8_t>(B[At])) << 24 | static_cast<std::uint8_t>(B[At + 1]) << 16 |
         static_cast<std::uint8_t>(B[At + 2]) << 8 | static_cast<std::uint8_t>(B[At + 3]);
}

}  // namespace

// The palette lists the three classes in the package's order, not alphabetically, each with a
// 24x24 bitmap named after its class in capitals.
TEST(DesignerCommandLine, PaletteShowsOnePageWithTheThreeClassesAndBitmaps) {
  TRunResult R = Designer({"palette", QUARVEL_PACKAGE40});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_EQ(R.Out,
            "page Quarvel\n"
            "  TVelmarFile      bitmap TVELMARFILE, 24x24\n"
            "  TVelmar          bitmap TVELMAR, 24x24\n"
            "  TVelmarWindow    bitmap TVELMARWINDOW, 24x24\n");
  // Without a package the designer loads those installed beside it: Qvl, then the
  // system-log package on its own page.
  TRunResult Default = Designer({"palette"});
  // With no package given, the output is the named package's page followed by the system page. It
  // is compared as exact text, so the order of the pages is part of the check.
  EXPECT_EQ(Default.ExitCode, 0);
  EXPECT_EQ(Default.Out, R.Out + "page Quarvel System\n"
                                 "  TVelmarJournal   bitmap TVELMARJOURNAL, 24x24\n");
}

// Each PNG pixel, scaled up four times, against the picture source the package's
// bitmap was built from.
TEST(DesignerCommandLine, BitmapsAreWrittenAsPngFilesPixelForPixel) {
  TTempDir Dir;
  // A scale of 4 turns each 24x24 bitmap into a 96x96 PNG. The checks below depend on that factor.
  TRunResult R = Designer({"bitmaps", QUARVEL_PACKAGE40, Dir.Path(), "--scale", "4"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  const std::pair<const char*, const char*> Bitmaps[] = {
      {"TVELMAR", "TVelmar.pic"}, {"TVELMARWINDOW", "TVelmarWindow.pic"}, {"TVELMARFILE", "TVelmarFile.pic"}};
  for (auto [Name, SourceName] : Bitmaps) {
    const std::string Path = Dir / (std::string(Name) + ".png");
    // The designer must report every file it wrote on standard output.
    EXPECT_NE(R.Out.find(Path), std::string::npos);
    std::string Png = ReadBytes(Path);
    // A signature plus a whole IHDR chunk take 33 bytes, so a shorter file cannot be a complete
    // PNG.
    ASSERT_GT(Png.size(), 33u) << Name;
    EXPECT_EQ(Png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(Png.substr(12, 4), "IHDR");
    QImage Image(QString::fromStdString(Path), "PNG");
    ASSERT_EQ(Image.width(), 96) << Name;
    ASSERT_EQ(Image.height(), 96) << Name;
    // The picture source gives 24 rows of colour indexes into StandardColours, and the rendered
    // image is compared against it.
    auto Source = ReadPictureSource(std::string(QUARVEL_PICTURES) + "/" + SourceName);
    ASSERT_EQ(Source.size(), 24u);
    // Differences are counted rather than asserted one by one, so a bad bitmap yields a single
    // failure instead of thousands.
    int Wrong = 0;
    for (int Y = 0; Y < 96; ++Y)
      for (int X = 0; X < 96; ++X)
        if (Image.pixel(X, Y) != (0xFF000000u | StandardColours[Source[Y / 4][X / 4]])) ++Wrong;
    EXPECT_EQ(Wrong, 0) << Name << ": pixels that differ from the source";
  }
}

// The system-log package named alone brings Qvl along: the recorder links to a hub of
// Qvl's, loses the link when that hub is deleted, and the form stores the new one.
TEST(DesignerCommandLine, SystemPackageAloneBuildsAFormWithTheRecorderLinkedToAHub) {
  TTempDir Dir;
  WriteBytes(Dir / "form.txt",
             "form F: TMyForm\n"
             "add Velmar1: TVelmar\n"
             "add Journal1: TVelmarJournal\n"
             "set Journal1.Velmar = Velmar1\n"
             "delete Velmar1\n"
             "add Velmar2: TVelmar\n"
             "set Journal1.Format = jfSyslog\n");
  // The first run ends with the journal's hub deleted and not yet replaced. The form must
  // therefore store Velmar = nil, while the journal's other properties stay as written.
  TRunResult Unlinked = Designer({"form", QUARVEL_SYSTEM_PACKAGE40, "--script", Dir / "form.txt", "--output", Dir / "F.dfm"});
  ASSERT_EQ(Unlinked.ExitCode, 0) << Unlinked.Out;
  EXPECT_NE(ReadBytes(Dir / "F.dfm").find("  object Journal1: TVelmarJournal\n    Active = False\n    Velmar = nil\n"),
            std::string::npos)
      << ReadBytes(Dir / "F.dfm");

  // The same script with the new link appended is run again, writing over the same F.dfm. The
  // check then sees the second run's output only.
  WriteBytes(Dir / "form.txt", ReadBytes(Dir / "form.txt") + "set Journal1.Velmar = Velmar2\n");
  TRunResult R = Designer({"form", QUARVEL_SYSTEM_PACKAGE40, "--script", Dir / "form.txt", "--output", Dir / "F.dfm"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  std::string Form = ReadBytes(Dir / "F.dfm");
  // The link is written before Format, which shows the stored property order and not the order of
  // the script's commands.
  EXPECT_NE(Form.find("    Velmar = Velmar2\n    Format = jfSyslog\n"), std::string::npos) << Form;
  EXPECT_NE(Form.find("  object Velmar2: TVelmar\n"), std::string::npos) << Form;
}

TEST(DesignerCommandLine, SavedFormRunsInTheDemoUnchanged) {
  TTempDir Dir;
  WriteBytes(Dir / "form.txt", DemoScript(Dir / "log.txt"));
  TRunResult R = Designer({"form", QUARVEL_PACKAGE40, "--script", Dir / "form.txt", "--output", Dir / "Main.dfm"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  std::string Form = ReadBytes(Dir / "Main.dfm");
  EXPECT_TRUE(Form.starts_with("object MainForm: TDemoForm\n")) << Form;
  EXPECT_NE(Form.find("\n  Caption = 'Quarvel demo'\n"), std::string::npos) << Form;
  EXPECT_NE(Form.find("  object Velmar1: TVelmar\n    Active = True\n"), std::string::npos) << Form;
  // Deleting the window recorder must clear the link that pointed at it, not leave a dangling name
  // in the form.
  EXPECT_NE(Form.find("    LogWindow = nil\n"), std::string::npos) << "the deleted recorder's link is cleared";
  EXPECT_EQ(Form.find("VelmarWindow1"), std::string::npos);
  EXPECT_NE(Form.find("    OnAfterExcept = Velmar1AfterExcept\n"), std::string::npos);
  EXPECT_NE(Form.find("    OnClick = RaiseButtonClick\n"), std::string::npos);

  // The demo loads the saved form as it is and raises one exception through the button. This ties
  // the designer's output to the run-time reader.
  TRunResult Demo = RunProcess({QUARVEL_DEMO, "--form", Dir / "Main.dfm", "--raise", "Disk not ready"}, {{}, true});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Out;
  EXPECT_NE(Demo.Out.find("dispatched: \"Disk not ready\" from RaiseButton"), std::string::npos) << Demo.Out;
  // Only the fields the script enabled carry data: Component, Message and Remark. The other five
  // stay empty, and every line ends with a semicolon and CR LF.
  EXPECT_EQ(ReadBytes(Dir / "log.txt"),
            "Date;Time;User;Application;Class;Component;Message;Remark;\r\n"
            ";;;;;RaiseButton;Disk not ready;designed;\r\n");
}

TEST(DesignerCommandLine, ScriptFromStandardInput) {
  TTempDir Dir;
  // "-" as the script name makes the designer read the script from standard input. The helper
  // supplies it through a shell redirection.
  TRunResult R = Designer({"form", QUARVEL_PACKAGE40, "--script", "-", "--output", Dir / "Main.dfm"},
                          "form F: TMyForm\nadd H: TVelmar\n");
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_TRUE(ReadBytes(Dir / "Main.dfm").starts_with("object F: TMyForm\n"));
}

namespace {

// One case of input the designer must refuse: the arguments after the program, the script text,
// the expected exit status and a piece of the message it must print.
struct TBadInput {
  const char* Name;
  // The placeholders PKG, TEXT, SCRIPT and OUT are swapped for real paths in the test body.
  std::vector<std::string> Args;  // after the command; PKG, SCRIPT and OUT are replaced
  const char* Script;             // null: no script
  int ExitCode;
  const char* Says;
};
// Gives gtest a readable name for a case instead of a byte dump of the struct.
void PrintTo(const TBadInput& I, std::ostream* Out) { *Out << I.Name; }

const TBadInput BadInputs[] = {
    {"TextFileAsPackage", {"form", "TEXT", "--script", "SCRIPT", "--output", "OUT"}, "form F: TForm\n", 1,
     "is not a module of this machine"},
    {"LibraryWithoutDescriptor", {"form", QUARVEL_RUNTIME40_FILE, "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\n", 1, "has no package descriptor"},
    {"MissingPackage", {"palette", "/nonexistent/Qvl.so"}, nullptr, 1, "Cannot open file"},
    {"PackageForAnotherRunTime", {"palette", QUARVEL_PACKAGE30}, nullptr, 1,
     "requires the run-time package VCL30, and this program runs on VCL40"},
    {"UnknownClass", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"}, "form F: TForm\nadd X: TNoSuchThing\n", 1,
     "SCRIPT:2: class TNoSuchThing is not on the palette"},
    {"UnknownProperty", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\nset H.Colour = 3\n", 1, "SCRIPT:3: property TVelmar.Colour does not exist"},
    {"WrongValue", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\nset H.Active = Yes\n", 1, "SCRIPT:3: invalid value Yes for property Active"},
    {"WrongEnumeration", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd L: TVelmarFile\nset L.FileType = ftPdf\n", 1, "invalid value ftPdf for property FileType"},
    {"LinkOfTheWrongClass", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\nadd L: TVelmarFile\nset H.LogWindow = L\n", 1, "needs a TVelmarWindow"},
    {"UnknownComponent", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\nset H.LogFile = Nobody\n", 1, "component Nobody not found"},
    {"DuplicateName", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\nadd H: TVelmarFile\n", 1, "already exists"},
    {"NoForm", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"}, "add H: TVelmar\n", 1, "no form yet"},
    {"UnknownCommand", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"}, "form F: TForm\nplace H\n", 1,
     "unknown command 'place'"},
    // A value's own errors come with the script's line and no other.
    {"UnterminatedString", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\n# the remark\n\nset H.UserRemark = 'designed\n", 1,
     "SCRIPT:5: invalid value 'designed for property UserRemark: unterminated string\n"},
    {"BadCharacterCode", {"form", "PKG", "--script", "SCRIPT", "--output", "OUT"},
     "form F: TForm\nadd H: TVelmar\nset H.UserRemark = 'a'#300\n", 1,
     "SCRIPT:3: invalid value 'a'#300 for property UserRemark: bad character code\n"},
    {"OutputFolderMissing", {"form", "PKG", "--script", "SCRIPT", "--output", "/nonexistent/dir/Main.dfm"},
     "form F: TForm\n", 1, "Cannot create file"},
    {"UnknownCommandLine", {"paint"}, nullptr, 2, "unknown command paint"},
    {"FormWithoutOutput", {"form", "PKG", "--script", "SCRIPT"}, nullptr, 2, "needs --script FILE and --output FORM"},
};

class DesignerBadInputTest : public ::testing::TestWithParam<TBadInput> {};

}  // namespace

// Each bad input must produce a message prefixed with the program's name, the expected status, an
// untouched form file and no new files.
TEST_P(DesignerBadInputTest, ClearErrorNonZeroStatusAndNoFormFile) {
  const TBadInput& Case = GetParam();
  TTempDir Dir;
  // A plain text file named like a library, used by the TextFileAsPackage case.
  WriteBytes(Dir / "text.so", "not a library\n");
  const std::string Old = "object Kept: TForm\nend\n";
  // A form already in place must survive a refused run byte for byte.
  WriteBytes(Dir / "Main.dfm", Old);
  if (Case.Script) WriteBytes(Dir / "script.txt", Case.Script);
  std::vector<std::string> Args;
  for (std::string A : Case.Args) {
    if (A == "PKG") A = QUARVEL_PACKAGE40;
    if (A == "TEXT") A = Dir / "text.so";
    if (A == "SCRIPT") A = Dir / "script.txt";
    if (A == "OUT") A = Dir / "Main.dfm";
    Args.push_back(A);
  }
  // The shell sends standard error to standard output, so R.Out holds the error message.
  std::vector<std::string> Full{"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1", QUARVEL_DESIGNER_EXE};
  Full.insert(Full.end(), Args.begin(), Args.end());
  TRunResult R = RunProcess(Full);
  EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Out;
  std::string Says = Case.Says;
  // Only the first SCRIPT is replaced. For example, "SCRIPT:3: property ..." becomes the script's
  // full path followed by ":3: property ...".
  if (auto At = Says.find("SCRIPT"); At != std::string::npos) Says.replace(At, 6, Dir / "script.txt");
  EXPECT_NE(R.Out.find("quarvel-designer: "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find(Says), std::string::npos) << R.Out;
  EXPECT_EQ(ReadBytes(Dir / "Main.dfm"), Old);
  std::size_t Files = 0;
  // The folder should hold exactly text.so and Main.dfm, plus script.txt when the case has one.
  // Any further regular file is a leftover temporary.
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Files += E.is_regular_file();
  EXPECT_EQ(Files, Case.Script ? 3u : 2u) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Inputs, DesignerBadInputTest, ::testing::ValuesIn(BadInputs),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The window's screenshot must be a PNG at least 200 by 80 pixels.
TEST(DesignerWindow, ScreenshotShowsThePalettePage) {
  TTempDir Dir;
  TRunResult R = Designer({"window", QUARVEL_PACKAGE40, "--screenshot", Dir / "palette.png"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  std::string Png = ReadBytes(Dir / "palette.png");
  ASSERT_GT(Png.size(), 24u);
  EXPECT_EQ(Png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // By the PNG format, the IHDR width and height sit at offsets 16 and 20, read here without
  // decoding the image.
  EXPECT_GE(Be32(Png, 16), 200u);
  EXPECT_GE(Be32(Png, 20), 80u);
}

// ---- a designer for each variant

namespace {

// A designer build paired with the package it accepts, the package of the other run-time it must
// refuse, and its exact refusal text.
struct TVariant {
  const char* Name;
  const char* Designer;
  const char* Package;
  const char* OtherPackage;
  const char* Refusal;
};
void PrintTo(const TVariant& V, std::ostream* Out) { *Out << V.Name; }

const TVariant Variants[] = {
    {"VCL40", QUARVEL_DESIGNER_EXE, QUARVEL_PACKAGE40, QUARVEL_PACKAGE30,
     "quarvel-designer: " QUARVEL_PACKAGE30 " requires the run-time package VCL30, and this program runs on VCL40\n"},
    {"VCL30", QUARVEL_DESIGNER30_EXE, QUARVEL_PACKAGE30, QUARVEL_PACKAGE40,
     "quarvel-designer30: " QUARVEL_PACKAGE40 " requires the run-time package VCL40, and this program runs on VCL30\n"},
};

const char* const QuarvelPalette =
    "page Quarvel\n"
    "  TVelmarFile      bitmap TVELMARFILE, 24x24\n"
    "  TVelmar          bitmap TVELMAR, 24x24\n"
    "  TVelmarWindow    bitmap TVELMARWINDOW, 24x24\n";

const std::string SystemPage =
    "page Quarvel System\n"
    "  TVelmarJournal   bitmap TVELMARJOURNAL, 24x24\n";

class DesignerVariantTest : public ::testing::TestWithParam<TVariant> {};

}  // namespace

// Both calls load the variant's own Qvl. The call naming a package shows only that package's page,
// while the bare call also adds the system page.
TEST_P(DesignerVariantTest, LoadsItsOwnVariantAndRefusesTheOther) {
  const TVariant& V = GetParam();
  for (const std::vector<std::string>& Args : {std::vector<std::string>{V.Designer, "palette", V.Package},
                                               std::vector<std::string>{V.Designer, "palette"}}) {
    TRunResult R = RunProcess(Args, {{}, true});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    EXPECT_EQ(R.Out, Args.size() == 3 ? std::string(QuarvelPalette) : QuarvelPalette + SystemPage) << Args.size();
  }
  // The other variant is refused before it loads, with nothing on standard output.
  TRunResult R = RunProcess({"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", V.Designer, "palette", V.OtherPackage});
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_EQ(R.Out, V.Refusal);
  // A form built on this variant.
  TTempDir Dir;
  WriteBytes(Dir / "form.txt", "form F: TMyForm\nadd H: TVelmar\nset H.Active = True\n");
  TRunResult Form =
      RunProcess({V.Designer, "form", V.Package, "--script", Dir / "form.txt", "--output", Dir / "F.dfm"}, {{}, true});
  ASSERT_EQ(Form.ExitCode, 0) << Form.Out;
  std::string Text = ReadBytes(Dir / "F.dfm");
  EXPECT_TRUE(Text.starts_with("object F: TMyForm\n")) << Text;
  // A form built with either variant must come out in the same text form.
  EXPECT_NE(Text.find("\n  object H: TVelmar\n    Active = True\n"), std::string::npos) << Text;
}

INSTANTIATE_TEST_SUITE_P(Variants, DesignerVariantTest, ::testing::ValuesIn(Variants),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a package as the user names it

namespace {

// A way of writing the package's path on the command line, with the folder to run from taken
// relative to the package's own folder.
struct TSpelling {
  const char* Name;
  const char* Folder;  // relative to the package's folder
  const char* Package;
};
void PrintTo(const TSpelling& S, std::ostream* Out) { *Out << S.Name; }

// Each case run in its folder names the same Qvl.so. UpAndDown expects a VCL30 folder beside the
// package's VCL40 folder.
const TSpelling Spellings[] = {
    {"BareName", ".", "Qvl.so"},
    {"DotSlash", ".", "./Qvl.so"},
    {"Relative", "..", "VCL40/Qvl.so"},
    {"UpAndDown", "../VCL30", "../VCL40/Qvl.so"},
};

class DesignerPackageNameTest : public ::testing::TestWithParam<TSpelling> {};

// Runs "$@" in the folder "$0", standard error with standard output.
const char* const InFolder = "cd \"$0\" && exec \"$@\" 2>&1";

}  // namespace

// Run from a folder with the package named relative to it, and with a library of the
// same bare name (the other variant) first on the loader's search path: the file named
// is the one loaded.
TEST_P(DesignerPackageNameTest, NamesTheFileInTheWorkingFolder) {
  const TSpelling& S = GetParam();
  TTempDir Decoys;
  // The decoy is the other variant under the same bare file name, placed first on LD_LIBRARY_PATH.
  // If the designer handed the bare name to the loader's search, it would load the decoy and be
  // refused.
  std::filesystem::copy_file(QUARVEL_PACKAGE30, Decoys / "Qvl.so");
  // For example, UpAndDown runs in the package folder plus ../VCL30 and names ../VCL40/Qvl.so from
  // there.
  const std::string Folder = std::filesystem::path(QUARVEL_PACKAGE40).parent_path() / S.Folder;
  // InFolder makes the folder "$0", so the shell changes into it and then replaces itself with the
  // designer.
  TRunResult R = RunProcess({"/bin/sh", "-c", InFolder, Folder, QUARVEL_DESIGNER_EXE, "palette", S.Package},
                            {{{"LD_LIBRARY_PATH", Decoys.Path()}}});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  // Only the Quarvel page shows, proving the named VCL40 package was loaded rather than the decoy.
  EXPECT_EQ(R.Out, QuarvelPalette);
}

INSTANTIATE_TEST_SUITE_P(Spellings, DesignerPackageNameTest, ::testing::ValuesIn(Spellings),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DesignerPackageName, SymbolicLinkNamesItsTarget) {
  TTempDir Dir;
  // Only a link named Quarvel.so sits in the folder. The palette must come out as the package it
  // points to.
  std::filesystem::create_symlink(QUARVEL_PACKAGE40, Dir / "Quarvel.so");
  TRunResult R = RunProcess({"/bin/sh", "-c", InFolder, Dir.Path(), QUARVEL_DESIGNER_EXE, "palette", "Quarvel.so"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_EQ(R.Out, QuarvelPalette);
}

// ---- a damaged package

namespace {

// Parameterised by where a copy of the package is cut short, as CutFile.h defines.
class DesignerCutPackageTest : public ::testing::TestWithParam<TCut> {};

}  // namespace

// A package cut short inside its loaded segments, its descriptor whole: refused before
// the loader maps it, with the file and what is wrong, and no form file.
TEST_P(DesignerCutPackageTest, IsRefusedBeforeLoadingAndNoFormIsWritten) {
  TTempDir Dir;
  // Writes a truncated copy of the VCL40 package, cut at the given place, under the name Qvl.so.
  WriteCutCopy(QUARVEL_PACKAGE40, GetParam(), Dir / "Qvl.so");
  WriteBytes(Dir / "form.txt", "form F: TMyForm\nadd H: TVelmar\n");
  // Both the palette and the form command must refuse the cut file with the same message prefix,
  // each checked separately.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"palette", Dir / "Qvl.so"},
        std::vector<std::string>{"form", Dir / "Qvl.so", "--script", Dir / "form.txt", "--output", Dir / "F.dfm"}}) {
    std::vector<std::string> Full{"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1", QUARVEL_DESIGNER_EXE};
    Full.insert(Full.end(), Args.begin(), Args.end());
    TRunResult R = RunProcess(Full);
    EXPECT_EQ(R.ExitCode, 1) << Args[0] << ": " << R.Out;
    // The message names the file and says it is cut short before giving details. Only this prefix
    // is compared, since the details differ with the cut.
    EXPECT_TRUE(R.Out.starts_with("quarvel-designer: " + (Dir / "Qvl.so") + " cannot be loaded: it is cut short: "))
        << Args[0] << ": " << R.Out;
  }
  // The form command must not create its output even though its script is valid.
  EXPECT_FALSE(std::filesystem::exists(Dir / "F.dfm"));
  std::size_t Files = 0;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Files += E.is_regular_file();
  // Only Qvl.so and form.txt may remain. A third regular file would be a temporary left behind.
  EXPECT_EQ(Files, 2u) << "no temporary file is left behind";
}

// Each cut is named by CutName, so each test name says where the package was cut.
INSTANTIATE_TEST_SUITE_P(Cuts, DesignerCutPackageTest,
                         ::testing::Values(TCut::InsideTheFirstLoadedSegment, TCut::InTheCode, TCut::OnePageShort),
                         [](const auto& Info) { return std::string(CutName(Info.param)); });
