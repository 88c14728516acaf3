// The package runtime: the list of loaded modules, their resource instances, the
// initialization and finalization of a package's modules, the component palette, and
// what a host uses to load a package, find its exports and unload it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/System.h"
#include "vcl/packages/Resources.h"

namespace vcl {

// A package that cannot be loaded, with the reason.
class QUARVEL_EXPORT EPackageError : public Exception {
 public:
  using Exception::Exception;
  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();
};

// ---- modules

// One record per module (program or library) that registered itself. The resource
// instance is where the module's resources are looked up: a localized resource
// library when one was found, else the module itself.
struct TLibModule {
  TLibModule* Next = nullptr;
  HINSTANCE Instance = 0;
  HINSTANCE CodeInstance = 0;
  HINSTANCE DataInstance = 0;
  HINSTANCE ResInstance = 0;
  void* Reserved = nullptr;
};

QUARVEL_EXPORT void RegisterModule(TLibModule* LibModule);
// Also drops the module's classes from the class registry and the palette, which
// would otherwise point into an image that is about to go.
QUARVEL_EXPORT void UnregisterModule(TLibModule* LibModule);
// The registered modules, the latest first.
QUARVEL_EXPORT std::vector<const TLibModule*> LibModules();

// The instance of the module whose image holds Address; 0 when none does.
QUARVEL_EXPORT HINSTANCE FindHInstance(const void* Address);
// The resource instance registered for Instance; Instance itself when not registered.
QUARVEL_EXPORT HINSTANCE FindResourceHInstance(HINSTANCE Instance);
// The resource instance of the module that holds a class.
QUARVEL_EXPORT HINSTANCE FindClassHInstance(const TMetaClass& Class);

// Copies the full path of a module's file, null-terminated, into Buffer: a path that
// does not fit is cut to Size - 1 characters and Size is returned; otherwise its length.
// 0 when no module holds Instance.
QUARVEL_EXPORT std::uint32_t GetModuleFileNameA(HINSTANCE Instance, char* Buffer, std::uint32_t Size);

// The localized resource library of the module whose file is ModuleName, loaded; 0
// when there is none. It stands beside the module, named after the module's file
// followed by a dot and the user's language for messages: first language and
// territory ("Qvl.so.cs_CZ"), then language alone ("Qvl.so.cs"). The language is the
// first of LC_ALL, LC_MESSAGES and LANG that is set, without its code set or modifier;
// "C" and "POSIX" have no resource library.
QUARVEL_EXPORT HINSTANCE LoadResourceModule(const char* ModuleName);

// Libraries by instance, as the platform's loader offers them.
QUARVEL_EXPORT HMODULE LoadLibrary(const std::string& FileName);  // 0 on failure; see LastLoadError
QUARVEL_EXPORT void FreeLibrary(HMODULE Module);
QUARVEL_EXPORT std::string LastLoadError();
// An export by name. ELF cannot carry '@' in a dynamic symbol's name (the linkers read
// it as a version tag), so a name that begins with '@' is looked up with that '@'
// written as "_at_": "@GetPackageInfoTable" is the symbol _at_GetPackageInfoTable.
QUARVEL_EXPORT void* GetProcAddress(HMODULE Module, std::string_view ProcName);
QUARVEL_EXPORT std::string ExportSymbolName(std::string_view ProcName);

// ---- a package's module table

struct TPackageUnitEntry {
  void (*Init)();
  void (*FInit)();
};
struct TPackageInfoTable {
  std::int32_t UnitCount;
  const TPackageUnitEntry* UnitInfo;
};
using TGetPackageInfoTable = const TPackageInfoTable* (*)();

// Runs the table's initialization routines from the first entry to the last.
QUARVEL_EXPORT void PackageLoad(const TPackageInfoTable* Info);
// Runs the table's finalization routines from the last entry to the first.
QUARVEL_EXPORT void PackageUnload(const TPackageInfoTable* Info);

// A module's counter, shared by its initialization and finalization routines. The first
// initialization does the module's initialization work; a finalization does its work
// only when the counter has come back to 0.
struct TModuleCounter {
  std::int32_t Count = 0;
  bool Initialize() noexcept { return Count-- == 0; }
  bool Finalize() noexcept { return ++Count == 0; }
};

// The run-time package this platform was built as ("VCL40", "VCL30"); empty in a
// program linked with the static platform library, which loads no package.
QUARVEL_EXPORT std::string_view RuntimePackageName();
struct TRuntimeUnit {
  std::string_view Name;
  void (*Init)();
  void (*FInit)();
  const TModuleCounter* Counter;
};
// The run-time package's modules in their dependency order, as a package's module
// table lists them after the start-up module.
QUARVEL_EXPORT std::vector<TRuntimeUnit> RuntimeUnits();

// ---- the palette

using TComponentClass = const TMetaClass*;

// Puts each class on the palette page Page (made when it is new), once, and registers
// it for form files. Raises EComponentError for a class that is no creatable component.
QUARVEL_EXPORT void RegisterComponents(std::string_view Page, const TComponentClass ComponentClasses[],
                                       int ComponentClasses_High);

struct TPalettePage {
  std::string Name;
  std::vector<TComponentClass> Classes;
};
// The pages in the order they were made, each class in the order it was put there.
QUARVEL_EXPORT std::vector<TPalettePage> PalettePages();

// ---- a host's view of a package

// Loads the package file: reads its descriptor from the file first (no code of it
// runs when the descriptor is missing or damaged, or when it requires another
// run-time package than this program's), then loads it, which loads the run-time
// package it requires, and calls its Initialize. Every other package it requires is
// loaded first, through LoadPackage: the one of that name already loaded, else the file
// NAME.so beside it. Raises EPackageError saying why, naming a required package that
// cannot be loaded; a package that requires itself, directly or not, is refused.
QUARVEL_EXPORT HMODULE LoadPackage(const std::string& FileName);
// Calls the package's Finalize, then unloads it, then the packages its load required.
QUARVEL_EXPORT void UnloadPackage(HMODULE Module);
// The descriptor of a loaded package, from its resource instance.
QUARVEL_EXPORT TPackageInfo GetPackageInfo(HMODULE Module);
// The symbol of a module's Register procedure: C++'s own name of Module::Register().
QUARVEL_EXPORT std::string RegisterSymbolName(std::string_view Module);
// Calls the Register procedure of every contained module that has one, in the
// descriptor's order, after those of the packages its load required; returns the
// modules whose Register ran.
QUARVEL_EXPORT std::vector<std::string> RegisterPackage(HMODULE Module);

}  // namespace vcl
