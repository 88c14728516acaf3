// quarvel-symbolize: names the frames of crash records (module and offset) by function,
// file and line, finding each module's binary or debug file by the build ID the record
// carries. Writes the text with each frame's name after it.
// usage: quarvel-symbolize [-m DIR]... [-d DIR]... [LOG]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CrashFrames.h"
#include "ModuleFiles.h"
#include "Resolver.h"

namespace {

// Printed to standard output for -h, and to standard error, with exit status 2, for any argument
// not understood.
const char Usage[] =
    "usage: quarvel-symbolize [-m DIR]... [-d DIR]... [LOG]\n"
    "Names the frames of the crash records in LOG (a text or HTML log, or a system-log\n"
    "entry's stack; standard input without LOG or with -) by function, file and line.\n"
    "  -m, --modules DIR    look for the modules' binaries in DIR first (repeatable)\n"
    "  -d, --debug-dir DIR  look for debug files under DIR, by build ID or by the\n"
    "                       binary's path (repeatable; default /usr/lib/debug)\n";

// The folders a system keeps programs and libraries in.
std::vector<std::string> SystemFolders() {
  std::vector<std::string> Folders;
  // Three prefixes by seven subfolders give 21 folders, with /usr/local first and the bare root
  // prefix last, for example "/bin" and "/lib64".
  for (const char* Prefix : {"/usr/local", "/usr", ""}) {
    const std::string P = Prefix;
    for (const char* Sub : {"/bin", "/sbin", "/lib/" QUARVEL_MULTIARCH, "/lib64", "/lib", "/lib/quarvel/VCL40",
                            "/lib/quarvel/VCL30"})
      Folders.push_back(P + Sub);
  }
  return Folders;
}

// Html wins when both flags are set, so a quote becomes &quot;; with Json alone, a"b becomes a\"b.
// Only these characters are changed.
std::string Escaped(const std::string& S, bool Html, bool Json) {
  std::string Out;
  for (char C : S) {
    if (Html && C == '&') Out += "&amp;";
    else if (Html && C == '<') Out += "&lt;";
    else if (Html && C == '>') Out += "&gt;";
    else if (Html && C == '"') Out += "&quot;";
    else if (Json && (C == '"' || C == '\\')) (Out += '\\') += C;
    else Out += C;
  }
  return Out;
}

// Matches "<table" in any case at each '<', so "<TABLE border=1>" counts.
bool ContainsTable(const std::string& Text) {
  for (std::size_t At = Text.find('<'); At != std::string::npos; At = Text.find('<', At + 1))
    if (strncasecmp(Text.c_str() + At, "<table", 6) == 0) return true;
  return false;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<std::string> Modules, Debug;
  std::string Input = "-";
  bool InputGiven = false;
  // An option that needs a folder but comes last, a second log, or any unknown dash argument falls
  // to the usage error.
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    // Whole paths: libdw takes a relative debug folder as one beside each binary.
    if ((A == "-m" || A == "--modules") && I + 1 < Argc) {
      Modules.push_back(std::filesystem::absolute(Argv[++I]).lexically_normal().string());
    } else if ((A == "-d" || A == "--debug-dir") && I + 1 < Argc) {
      Debug.push_back(std::filesystem::absolute(Argv[++I]).lexically_normal().string());
    } else if (A == "-h" || A == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    } else if ((A == "-" || A[0] != '-') && !InputGiven) {
      Input = A;
      InputGiven = true;
    } else {
      std::fputs(Usage, stderr);
      return 2;
    }
  }
  // A -d replaces this default rather than adding to it.
  if (Debug.empty()) Debug.push_back("/usr/lib/debug");
  // Appended after the -m folders so that the given folders are searched first.
  for (const std::string& F : SystemFolders()) Modules.push_back(F);

  std::string Text;
  if (Input == "-") {
    Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Binary mode keeps line endings byte for byte in what is copied out.
    std::ifstream In(Input, std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "quarvel-symbolize: cannot read %s\n", Input.c_str());
      return 1;
    }
    Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // What is inserted is escaped as the text around it is.
  const bool Html = ContainsTable(Text);
  const std::size_t First = Text.find_first_not_of(" \t\r\n");
  const bool Json = First != std::string::npos && Text[First] == '{';

  const symbolize::TModuleFiles Files(Modules, Debug);
  symbolize::TResolver Resolver(Debug);
  std::set<std::string> Missing;
  std::string Out;
  // Index of the first byte of Text not yet copied. Each name goes right after its frame's End,
  // which needs the frames in text order.
  std::size_t Copied = 0;
  for (const symbolize::TFrame& F : symbolize::FindFrames(Text)) {
    Out.append(Text, Copied, F.End - Copied);
    Copied = F.End;
    // A frame without a build ID is copied unchanged.
    if (F.BuildId.empty()) continue;
    const std::string Path = Files.Find(F.Module, F.BuildId);
    // The set reports each missing module once, after the output, however many frames name it.
    if (Path.empty()) {
      Missing.insert(F.Module + " (build-id " + F.BuildId + ")");
      continue;
    }
    const symbolize::TPlace P = Resolver.Resolve(Path, F.Offset);
    if (P.Function.empty() && P.File.empty()) continue;
    std::string Name = " in " + (P.Function.empty() ? std::string("??") : P.Function);
    if (!P.File.empty()) Name += " at " + P.File + ":" + std::to_string(P.Line);
    Out += Escaped(Name, Html, Json);
  }
  // The text after the last frame.
  Out.append(Text, Copied, std::string::npos);
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  for (const std::string& M : Missing)
    std::fprintf(stderr, "quarvel-symbolize: no binary or debug file found for %s\n", M.c_str());
  // A failed flush of the output, such as a full disk, makes the exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
