// quarvel-designer (on VCL40) and quarvel-designer30 (on VCL30): the designer host of
// the Quarvel package, built once for each run-time package.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Designer.h"
#include "Picture.h"
#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/packages/Package.h"

// Defined in PaletteWindow.cpp and declared here directly rather than through a header.
int ShowPaletteWindow(designer::TDesigner& Designer, int argc, char** argv, const std::string& Screenshot);

namespace {

// Comes from a build-time macro and prefixes every message this program prints.
const char* const ProgramName = QUARVEL_DESIGNER_NAME;

// The run-time package's name comes from vcl::RuntimePackageName(), so each build's help names its
// own package folder.
std::string UsageText() {
  const std::string Runtime(vcl::RuntimePackageName());
  return "usage: " + std::string(ProgramName) + " COMMAND [ARGUMENTS]\n"
    "\n"
    "  palette [PACKAGE]...                 load the packages and list their palette\n"
    "  bitmaps [PACKAGE]... DIR [--scale N] write each class's palette bitmap to DIR/NAME.png\n"
    "  form [PACKAGE]... --script FILE --output FORM\n"
    "                                       build a form from a script ('-': standard input)\n"
    "                                       and save it as a form file\n"
    "  window [PACKAGE]... [--screenshot FILE]\n"
    "                                       show the palette in a window (or save a picture of it)\n"
    "\n"
    "A PACKAGE is a path; a bare name is a file in the working folder. This designer\n"
    "runs on the run-time package " + Runtime + " and loads packages built for it.\n"
    "A package that requires another one loads it from its own folder. Without a\n"
    "PACKAGE it loads the packages installed with it, beside its bin folder:\n"
    "  lib/quarvel/" + Runtime + "/Qvl.so and lib/quarvel/" + Runtime + "/QvlSystem.so.\n"
    "\n"
    "A form script has one command a line ('#' starts a comment):\n"
    "  form NAME: CLASS               the form and its application class (first)\n"
    "  add NAME: CLASS                a component of a class on the palette or known to form files\n"
    "  set NAME.PROPERTY = VALUE      a value as a form file writes it: 'text', 12, True, ftHTML,\n"
    "                                 a component's name, a method's name, nil\n"
    "  delete NAME                    removes a component; links to it are cleared\n";
}

// Marks a wrong command line: main prints the usage after it and exits 2, while other exceptions
// exit 1 without the usage.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any argument not starting with "--" counts as a package path, or as the folder for bitmaps; so
// "-x" passes as a package.
bool IsPackageArg(const std::string& A) { return !A.starts_with("--"); }

std::string ReadAll(const std::string& Path) {
  // "-" reads standard input to its end, for a script piped in.
  if (Path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  vcl::TStringList Lines;  // the platform's reading: bytes as they are
  Lines.LoadFromFile(Path);
  return Lines.Text();
}

// Takes Packages by value so that an empty list can be replaced by the installed defaults.
// Packages load in command-line order.
void LoadPackages(designer::TDesigner& D, std::vector<std::string> Packages) {
  if (Packages.empty()) Packages = designer::DefaultPackages();
  for (const std::string& P : Packages) D.Load(P);
}

int Palette(designer::TDesigner& D, const std::vector<std::string>& Args) {
  // Options are rejected before any package loads.
  for (const std::string& A : Args)
    if (!IsPackageArg(A)) throw TUsageError("unknown option " + A);
  LoadPackages(D, Args);
  std::string Page;
  for (const designer::TPaletteEntry& E : D.Palette()) {
    // A header is printed whenever an entry's page differs from the one before, and the assignment
    // records it; a page that recurs after another page gets a second header.
    if (E.Page != Page) std::printf("page %s\n", (Page = E.Page).c_str());
    if (E.Picture)
      std::printf("  %-16s bitmap %s, %dx%d\n", std::string(E.Class->ClassName).c_str(), E.Bitmap.c_str(),
                  E.Picture->Width, E.Picture->Height);
    else
      std::printf("  %-16s no bitmap %s\n", std::string(E.Class->ClassName).c_str(), E.Bitmap.c_str());
  }
  return 0;
}

int Bitmaps(designer::TDesigner& D, const std::vector<std::string>& Args) {
  std::vector<std::string> Positional;
  int Scale = 1;
  for (std::size_t I = 0; I < Args.size(); ++I) {
    if (Args[I] == "--scale") {
      if (I + 1 >= Args.size()) throw TUsageError("--scale needs a number");
      try {
        // std::stoi throws on text that is not a number; Scale 0 then fails the range check, so
        // "abc" gets the same message as "0" or "65".
        Scale = std::stoi(Args[++I]);
      } catch (const std::exception&) {
        Scale = 0;
      }
      if (Scale < 1 || Scale > 64) throw TUsageError("--scale takes a number from 1 to 64");
    } else if (!IsPackageArg(Args[I])) {
      throw TUsageError("unknown option " + Args[I]);
    } else {
      Positional.push_back(Args[I]);
    }
  }
  if (Positional.empty()) throw TUsageError("bitmaps needs a folder");
  // The last positional argument is the folder and the rest are packages: "bitmaps A.so B.so out"
  // loads A.so and B.so and writes into out.
  std::string Dir = Positional.back();
  Positional.pop_back();
  // The folder is checked before any package loads.
  if (!std::filesystem::is_directory(Dir)) throw vcl::EFCreateError(Dir + " is no folder");
  LoadPackages(D, Positional);
  for (const designer::TPaletteEntry& E : D.Palette()) {
    // A missing bitmap is only a warning; the command still returns 0.
    if (!E.Picture) {
      std::fprintf(stderr, "%s: %s has no bitmap %s\n", ProgramName, std::string(E.Class->ClassName).c_str(),
                   E.Bitmap.c_str());
      continue;
    }
    std::string Path = Dir + "/" + E.Bitmap + ".png";
    designer::SavePng(*E.Picture, Scale, Path);
    std::printf("%s\n", Path.c_str());
  }
  return 0;
}

int Form(designer::TDesigner& D, const std::vector<std::string>& Args) {
  std::vector<std::string> Packages;
  std::string Script, Output;
  for (std::size_t I = 0; I < Args.size(); ++I) {
    // Value consumes the option's argument by advancing I, so "--script s.txt" does not treat
    // s.txt as a package.
    auto Value = [&] {
      if (I + 1 >= Args.size()) throw TUsageError(Args[I] + " needs a value");
      return Args[++I];
    };
    if (Args[I] == "--script") Script = Value();
    else if (Args[I] == "--output") Output = Value();
    else if (!IsPackageArg(Args[I])) throw TUsageError("unknown option " + Args[I]);
    else Packages.push_back(Args[I]);
  }
  if (Script.empty() || Output.empty()) throw TUsageError("form needs --script FILE and --output FORM");
  // The script is read before packages load, so an unreadable script fails before any package is
  // loaded.
  std::string Text = ReadAll(Script);
  LoadPackages(D, Packages);
  // This name is how failures name the script; standard input gets a readable name.
  D.RunScript(Text, Script == "-" ? "standard input" : Script);
  // The form file is written only after the whole script has run, so a failing script leaves
  // Output as it was.
  designer::SaveFileWhole(Output, D.FormText());
  std::printf("%s\n", Output.c_str());
  return 0;
}

int Window(designer::TDesigner& D, const std::vector<std::string>& Args, int argc, char** argv) {
  std::vector<std::string> Packages;
  std::string Screenshot;
  for (std::size_t I = 0; I < Args.size(); ++I) {
    if (Args[I] == "--screenshot") {
      if (I + 1 >= Args.size()) throw TUsageError("--screenshot needs a file");
      Screenshot = Args[++I];
    } else if (!IsPackageArg(Args[I])) {
      throw TUsageError("unknown option " + Args[I]);
    } else {
      Packages.push_back(Args[I]);
    }
  }
  LoadPackages(D, Packages);
  // argc and argv go on to the QApplication the window may create.
  return ShowPaletteWindow(D, argc, argv, Screenshot);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  // With no arguments the usage goes to standard error with exit code 2. An explicit help request
  // prints it to standard output with code 0.
  if (Args.empty() || Args[0] == "--help" || Args[0] == "-h") {
    std::fputs(UsageText().c_str(), Args.empty() ? stderr : stdout);
    return Args.empty() ? 2 : 0;
  }
  std::string Command = Args[0];
  Args.erase(Args.begin());
  // Designer is declared before the try, so it stays alive through the handlers. UnloadAll runs
  // only when the command returns normally.
  designer::TDesigner Designer;
  try {
    int Code = 0;
    if (Command == "palette") Code = Palette(Designer, Args);
    else if (Command == "bitmaps") Code = Bitmaps(Designer, Args);
    else if (Command == "form") Code = Form(Designer, Args);
    else if (Command == "window") Code = Window(Designer, Args, argc, argv);
    else throw TUsageError("unknown command " + Command);
    Designer.UnloadAll();
    return Code;
  } catch (const TUsageError& E) {
    std::fprintf(stderr, "%s: %s\n\n%s", ProgramName, E.what(), UsageText().c_str());
    return 2;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", ProgramName, E.what());
    return 1;
  }
}
