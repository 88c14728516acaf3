#include "Package.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "vcl/core/Classes.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

const TMetaClass& EPackageError::StaticClass() {
  static const TMetaClass Meta{"EPackageError", &typeid(EPackageError), &Exception::StaticClass()};
  return Meta;
}
const TMetaClass& EPackageError::ClassType() const { return StaticClass(); }

namespace {

// The state below is never destroyed: a package's start-up code unregisters the package
// at process exit, after the C++ objects of every module are gone.
std::recursive_mutex& Lock() {
  static auto* M = new std::recursive_mutex;
  return *M;
}

TLibModule* ModuleList = nullptr;

struct TLoaded {
  void* Handle;
  int Count;
};
std::map<HMODULE, TLoaded>& Loaded() {
  static auto* Map = new std::map<HMODULE, TLoaded>;
  return *Map;
}

// Each package loaded through LoadPackage: its file and its contained modules, for the
// duplicate-module check, and the packages it required, unloaded after it.
struct TPackageRecord {
  dev_t Device;
  ino_t Inode;
  std::string Path;
  TPackageInfo Info;
  std::vector<HMODULE> Required;
};
std::map<HMODULE, TPackageRecord>& Packages() {
  static auto* Map = new std::map<HMODULE, TPackageRecord>;
  return *Map;
}

std::vector<TPalettePage>& Palette() {
  static auto* Pages = new std::vector<TPalettePage>;
  return *Pages;
}

thread_local std::string LoadError;

// The loaded object whose PT_LOAD segments hold Instance: its load bias and name.
bool FindObject(HINSTANCE Instance, std::string& Name) {
  struct TSearch {
    HINSTANCE Instance;
    std::string* Name;
    bool Found;
  } S{Instance, &Name, false};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void* Data) -> int {
        auto* S = static_cast<TSearch*>(Data);
        for (int I = 0; I < Info->dlpi_phnum; ++I) {
          const ElfW(Phdr)& P = Info->dlpi_phdr[I];
          HINSTANCE Start = Info->dlpi_addr + P.p_vaddr;
          if (P.p_type == PT_LOAD && S->Instance >= Start && S->Instance < Start + P.p_memsz) {
            *S->Name = Info->dlpi_name ? Info->dlpi_name : "";
            S->Found = true;
            return 1;
          }
        }
        return 0;
      },
      &S);
  return S.Found;
}

std::string MessagesLanguage() {
  for (const char* Var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* V = std::getenv(Var);
    if (V && *V) {
      std::string L = V;
      L = L.substr(0, L.find_first_of(".@"));
      return L == "C" || L == "POSIX" ? std::string() : L;
    }
  }
  return {};
}

// The loader maps each loaded segment from the file as its program header places it;
// a segment that reaches past the end of the file maps all the same, and the first
// touch of the missing part kills the process (SIGBUS) with the package half loaded.
// So a file whose loaded segments it does not hold whole is refused before loading.
void CheckSegmentsInFile(const std::string& FileName, const std::string& Path) {
  int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw EPackageError(FileErrorText("Cannot open file", FileName, errno));
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } Closer{Fd};
  struct stat File {};
  if (::fstat(Fd, &File) != 0) throw EPackageError(FileErrorText("Cannot open file", FileName, errno));
  auto Damaged = [&](const std::string& Why) { return EPackageError(FileName + " cannot be loaded: " + Why); };
  if (!S_ISREG(File.st_mode)) throw Damaged("it is no regular file");
  const auto Size = static_cast<std::uint64_t>(File.st_size);
  ElfW(Ehdr) Header{};
  if (::pread(Fd, &Header, sizeof Header, 0) != static_cast<ssize_t>(sizeof Header) ||
      Header.e_phentsize != sizeof(ElfW(Phdr)))
    throw Damaged("its program headers are damaged");
  for (int I = 0; I < Header.e_phnum; ++I) {
    ElfW(Phdr) P{};
    const std::uint64_t At = Header.e_phoff + std::uint64_t{sizeof P} * static_cast<std::uint64_t>(I);
    if (::pread(Fd, &P, sizeof P, static_cast<off_t>(At)) != static_cast<ssize_t>(sizeof P))
      throw Damaged("it is cut short: its program headers end at byte " + std::to_string(At + sizeof P) +
                    ", and the file has " + std::to_string(Size) + " bytes");
    if (P.p_type != PT_LOAD) continue;
    if (P.p_filesz > P.p_memsz) throw Damaged("a loaded segment is larger in the file than in memory");
    if (P.p_offset > Size || P.p_filesz > Size - P.p_offset)
      throw Damaged("it is cut short: a loaded segment ends at byte " + std::to_string(P.p_offset + P.p_filesz) +
                    ", and the file has " + std::to_string(Size) + " bytes");
  }
}

// What the user names is a path, whatever its spelling: a bare name is a file in the
// working folder, never a name for the loader to search its library path with. The
// whole path, links resolved, is what is checked and what is loaded, so both are the
// same file, and the loaded module keeps a name that no later working folder changes.
std::string PackageFilePath(const std::string& FileName) {
  std::error_code Ec;
  std::filesystem::path Path = std::filesystem::canonical(FileName, Ec);
  if (Ec) throw EPackageError(FileErrorText("Cannot open file", FileName, Ec.value()));
  return Path.string();
}

// The run-time packages this platform is built as; any other required name is a package.
bool IsRuntimePackageName(const std::string& Name) {
  const std::string Upper = UpperCase(Name);
  return Upper == "VCL40" || Upper == "VCL30";
}

// A package's name: its main module's, else its file's name without the extension.
std::string PackageName(const TPackageInfo& Info, const std::string& Path) {
  for (const TContainedModule& M : Info.Contains)
    if (M.Flags & ufMainUnit) return M.Name;
  return std::filesystem::path(Path).stem().string();
}

void DropModuleClasses(HINSTANCE Instance) {
  for (const TMetaClass* C : RegisteredClasses())
    if (FindHInstance(C) == Instance) UnRegisterClass(*C);
  auto& Pages = Palette();
  for (TPalettePage& P : Pages)
    std::erase_if(P.Classes, [&](TComponentClass C) { return FindHInstance(C) == Instance; });
  std::erase_if(Pages, [](const TPalettePage& P) { return P.Classes.empty(); });
}

}  // namespace

// ---- modules

void RegisterModule(TLibModule* LibModule) {
  std::lock_guard G(Lock());
  LibModule->Next = ModuleList;
  ModuleList = LibModule;
}

void UnregisterModule(TLibModule* LibModule) {
  std::lock_guard G(Lock());
  for (TLibModule** P = &ModuleList; *P; P = &(*P)->Next)
    if (*P == LibModule) {
      *P = LibModule->Next;
      break;
    }
  LibModule->Next = nullptr;
  DropModuleClasses(LibModule->Instance);
}

std::vector<const TLibModule*> LibModules() {
  std::lock_guard G(Lock());
  std::vector<const TLibModule*> Result;
  for (const TLibModule* M = ModuleList; M; M = M->Next) Result.push_back(M);
  return Result;
}

HINSTANCE FindHInstance(const void* Address) {
  Dl_info Info{};
  if (!Address || !dladdr(Address, &Info)) return 0;
  return reinterpret_cast<HINSTANCE>(Info.dli_fbase);
}

HINSTANCE FindResourceHInstance(HINSTANCE Instance) {
  std::lock_guard G(Lock());
  for (const TLibModule* M = ModuleList; M; M = M->Next)
    if (M->Instance == Instance || M->CodeInstance == Instance) return M->ResInstance ? M->ResInstance : Instance;
  return Instance;
}

HINSTANCE FindClassHInstance(const TMetaClass& Class) { return FindResourceHInstance(FindHInstance(&Class)); }

std::uint32_t GetModuleFileNameA(HINSTANCE Instance, char* Buffer, std::uint32_t Size) {
  std::string Name;
  if (!Instance || !FindObject(Instance, Name)) return 0;
  std::error_code Ec;
  std::filesystem::path Full =
      Name.empty() ? std::filesystem::read_symlink("/proc/self/exe", Ec) : std::filesystem::canonical(Name, Ec);
  std::string Path = Ec ? Name : Full.string();
  if (Size == 0) return 0;
  std::size_t N = std::min<std::size_t>(Path.size(), Size - 1);
  std::memcpy(Buffer, Path.data(), N);
  Buffer[N] = '\0';
  return Path.size() < Size ? static_cast<std::uint32_t>(N) : Size;
}

HINSTANCE LoadResourceModule(const char* ModuleName) {
  std::string Language = MessagesLanguage();
  if (!ModuleName || !*ModuleName || Language.empty()) return 0;
  std::vector<std::string> Names{std::string(ModuleName) + "." + Language};
  if (auto Cut = Language.find('_'); Cut != std::string::npos)
    Names.push_back(std::string(ModuleName) + "." + Language.substr(0, Cut));
  for (const std::string& Name : Names)
    if (FileExists(Name))
      if (HINSTANCE Res = LoadLibrary(Name)) return Res;
  return 0;
}

// ---- libraries

HMODULE LoadLibrary(const std::string& FileName) {
  void* Handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    const char* Err = dlerror();
    LoadError = Err ? Err : "cannot load " + FileName;
    return 0;
  }
  link_map* Map = nullptr;
  HMODULE Module = 0;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) == 0 && Map) Module = FindHInstance(Map->l_ld);
  if (!Module) {
    dlclose(Handle);
    LoadError = FileName + ": no instance";
    return 0;
  }
  std::lock_guard G(Lock());
  auto [It, Added] = Loaded().try_emplace(Module, TLoaded{Handle, 0});
  ++It->second.Count;
  return Module;
}

void FreeLibrary(HMODULE Module) {
  void* Handle = nullptr;
  {
    std::lock_guard G(Lock());
    auto It = Loaded().find(Module);
    if (It == Loaded().end()) return;
    Handle = It->second.Handle;
    if (--It->second.Count == 0) Loaded().erase(It);
  }
  dlclose(Handle);
}

std::string LastLoadError() { return LoadError; }

std::string ExportSymbolName(std::string_view ProcName) {
  if (ProcName.starts_with('@')) return "_at_" + std::string(ProcName.substr(1));
  return std::string(ProcName);
}

void* GetProcAddress(HMODULE Module, std::string_view ProcName) {
  void* Handle = nullptr;
  {
    std::lock_guard G(Lock());
    auto It = Loaded().find(Module);
    if (It == Loaded().end()) return nullptr;
    Handle = It->second.Handle;
  }
  void* Proc = dlsym(Handle, ExportSymbolName(ProcName).c_str());
  // dlsym also searches what the module depends on; only the module's own exports count.
  return Proc && FindHInstance(Proc) == Module ? Proc : nullptr;
}

// ---- module table

void PackageLoad(const TPackageInfoTable* Info) {
  if (!Info || Info->UnitCount < 0 || (Info->UnitCount && !Info->UnitInfo)) throw EPackageError("Invalid package module table");
  for (std::int32_t I = 0; I < Info->UnitCount; ++I)
    if (Info->UnitInfo[I].Init) Info->UnitInfo[I].Init();
}

void PackageUnload(const TPackageInfoTable* Info) {
  if (!Info || Info->UnitCount < 0 || (Info->UnitCount && !Info->UnitInfo)) throw EPackageError("Invalid package module table");
  for (std::int32_t I = Info->UnitCount - 1; I >= 0; --I)
    if (Info->UnitInfo[I].FInit) Info->UnitInfo[I].FInit();
}

// ---- palette

void RegisterComponents(std::string_view Page, const TComponentClass ComponentClasses[], int ComponentClasses_High) {
  if (Page.empty()) throw EComponentError("A palette page needs a name");
  for (int I = 0; I <= ComponentClasses_High; ++I) {
    TComponentClass C = ComponentClasses[I];
    if (!C || !C->InheritsFrom(TComponent::StaticClass()) || !C->Create)
      throw EComponentError("Class " + std::string(C ? C->ClassName : "nil") + " cannot be put on the palette");
  }
  std::lock_guard G(Lock());
  auto& Pages = Palette();
  auto It = std::find_if(Pages.begin(), Pages.end(), [&](const TPalettePage& P) { return P.Name == Page; });
  if (It == Pages.end()) It = Pages.insert(Pages.end(), TPalettePage{std::string(Page), {}});
  for (int I = 0; I <= ComponentClasses_High; ++I) {
    TComponentClass C = ComponentClasses[I];
    RegisterClass(*C);
    if (std::find(It->Classes.begin(), It->Classes.end(), C) == It->Classes.end()) It->Classes.push_back(C);
  }
}

std::vector<TPalettePage> PalettePages() {
  std::lock_guard G(Lock());
  return Palette();
}

// ---- host

namespace {

// The packages a package required, the latest first: the reverse of their loading.
void UnloadLatestFirst(const std::vector<HMODULE>& Required) {
  for (auto It = Required.rbegin(); It != Required.rend(); ++It) UnloadPackage(*It);
}

HMODULE LoadPackageChain(const std::string& FileName, std::vector<std::string>& Chain);

// A required package is the one of that name loaded already, or else the file Name.so
// beside the package that requires it; either way it goes through LoadPackage, so it is
// checked, initialized and recorded, and each load of the requiring package holds it once.
HMODULE LoadRequiredPackage(const std::string& Name, const std::string& Folder, const std::string& FileName,
                            std::vector<std::string>& Chain) {
  const auto Fail = [&](const std::string& Why) {
    return EPackageError(FileName + " requires the package " + Name + ", which cannot be loaded: " + Why);
  };
  for (const std::string& Loading : Chain)
    if (UpperCase(Loading) == UpperCase(Name)) {
      std::string Cycle;
      for (const std::string& C : Chain) Cycle += C + " -> ";
      throw Fail("the packages require each other (" + Cycle + Name + ")");
    }
  std::string Path;
  {
    std::lock_guard G(Lock());
    for (const auto& [Module, Record] : Packages())
      if (UpperCase(PackageName(Record.Info, Record.Path)) == UpperCase(Name)) {
        Path = Record.Path;
        break;
      }
  }
  if (Path.empty()) Path = (std::filesystem::path(Folder) / (Name + ".so")).string();
  try {
    return LoadPackageChain(Path, Chain);
  } catch (const EPackageError& E) {
    throw Fail(E.Message());
  }
}

// Chain: the names of the packages being loaded, outermost first, which a requirement
// must not name again.
HMODULE LoadPackageChain(const std::string& FileName, std::vector<std::string>& Chain) {
  const std::string Path = PackageFilePath(FileName);
  TPackageInfo Info;
  try {
    TResourceFile File(Path);
    auto Descriptor = File.Find("PACKAGEINFO", RT_RCDATA);
    if (!Descriptor) throw EPackageError(FileName + " is not a package: it has no package descriptor");
    Info = ParsePackageInfo(Descriptor->Data);
  } catch (const EResourceError& E) {
    throw EPackageError(FileName + ": " + E.Message());
  }
  if (Info.Kind != mkPackage) throw EPackageError(FileName + " is not a package: its descriptor declares another kind of module");
  for (const std::string& Required : Info.Requires)
    if (IsRuntimePackageName(Required) && Required != RuntimePackageName())
      throw EPackageError(FileName + " requires the run-time package " + Required + ", and this program runs on " +
                          (RuntimePackageName().empty() ? std::string("none") : std::string(RuntimePackageName())));

  CheckSegmentsInFile(FileName, Path);
  struct stat File {};
  if (::stat(Path.c_str(), &File) != 0) throw EPackageError(FileErrorText("Cannot open file", FileName, errno));

  // The required packages first: the loader then finds each one loaded when it maps
  // this package, which names it as a needed library.
  std::vector<HMODULE> Required;
  Chain.push_back(PackageName(Info, Path));
  try {
    for (const std::string& Name : Info.Requires)
      if (!IsRuntimePackageName(Name))
        Required.push_back(LoadRequiredPackage(Name, std::filesystem::path(Path).parent_path().string(), FileName, Chain));
  } catch (...) {
    Chain.pop_back();
    UnloadLatestFirst(Required);
    throw;
  }
  Chain.pop_back();

  try {
    // Before loading: a second copy's C++ objects would already have replaced the first
    // one's classes when it was refused.
    if (!(Info.Flags & pfIgnoreDupUnits)) {
      std::lock_guard G(Lock());
      for (const auto& [Other, Record] : Packages()) {
        if (Record.Device == File.st_dev && Record.Inode == File.st_ino) continue;  // the same library again
        for (const TContainedModule& Mine : Info.Contains) {
          // Every package carries its own start-up module.
          if (Mine.Name == "SysInit") continue;
          for (const TContainedModule& Theirs : Record.Info.Contains)
            if (UpperCase(Mine.Name) == UpperCase(Theirs.Name))
              throw EPackageError(FileName + ": it contains the module " + Mine.Name +
                                  ", which a package already loaded contains");
        }
      }
    }

    HMODULE Module = LoadLibrary(Path);
    if (!Module) {
      std::string Why = LastLoadError();
      for (const std::string& Name : Info.Requires)
        if (IsRuntimePackageName(Name) && Why.find("lib" + Name + ".so") != std::string::npos)
          Why = "the run-time package " + Name + " it requires cannot be loaded (" + Why + ")";
      throw EPackageError("Cannot load package " + FileName + ": " + Why);
    }
    auto Initialize = reinterpret_cast<void (*)()>(GetProcAddress(Module, "Initialize"));
    if (!Initialize) {
      FreeLibrary(Module);
      throw EPackageError(FileName + ": it has no export Initialize");
    }
    try {
      Initialize();
    } catch (...) {
      FreeLibrary(Module);
      throw;
    }
    std::lock_guard G(Lock());
    Packages()[Module] = TPackageRecord{File.st_dev, File.st_ino, Path, std::move(Info), std::move(Required)};
    return Module;
  } catch (...) {
    UnloadLatestFirst(Required);
    throw;
  }
}

}  // namespace

HMODULE LoadPackage(const std::string& FileName) {
  std::vector<std::string> Chain;
  return LoadPackageChain(FileName, Chain);
}

void UnloadPackage(HMODULE Module) {
  if (auto Finalize = reinterpret_cast<void (*)()>(GetProcAddress(Module, "Finalize"))) Finalize();
  std::vector<HMODULE> Required;
  {
    std::lock_guard G(Lock());
    if (auto It = Packages().find(Module); It != Packages().end()) Required = It->second.Required;
    auto It = Loaded().find(Module);
    if (It != Loaded().end() && It->second.Count == 1) Packages().erase(Module);
  }
  FreeLibrary(Module);
  // What it required goes after it.
  UnloadLatestFirst(Required);
}

TPackageInfo GetPackageInfo(HMODULE Module) {
  auto Descriptor = FindResource(Module, "PACKAGEINFO", RT_RCDATA);
  if (!Descriptor) throw EPackageError("The module has no package descriptor");
  try {
    return ParsePackageInfo(Descriptor->Data);
  } catch (const EResourceError& E) {
    throw EPackageError(E.Message());
  }
}

std::string RegisterSymbolName(std::string_view Module) {
  return "_ZN" + std::to_string(Module.size()) + std::string(Module) + "8RegisterEv";
}

std::vector<std::string> RegisterPackage(HMODULE Module) {
  // A package's classes build on those of the packages it required: those come first.
  std::vector<HMODULE> Required;
  {
    std::lock_guard G(Lock());
    if (auto It = Packages().find(Module); It != Packages().end()) Required = It->second.Required;
  }
  std::vector<std::string> Done;
  for (HMODULE R : Required) {
    std::vector<std::string> Theirs = RegisterPackage(R);
    Done.insert(Done.end(), Theirs.begin(), Theirs.end());
  }
  for (const TContainedModule& M : GetPackageInfo(Module).Contains)
    if (auto Register = reinterpret_cast<void (*)()>(GetProcAddress(Module, RegisterSymbolName(M.Name)))) {
      Register();
      Done.push_back(M.Name);
    }
  return Done;
}

}  // namespace vcl
