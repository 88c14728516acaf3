// The package through a real dlopen: exports, descriptor, module table, counters,
// registration and the palette, the run-time package requirement, bad package files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "PackageFixture.h"
#include "support/CutFile.h"
#include "support/ElfFile.h"
#include "support/Process.h"
#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/FormFile.h"
#include "vcl/core/TypInfo.h"
#include "vcl/packages/RuntimeUnits.h"
#include "vcl/visual/Forms.h"

using namespace quarvel_test;

namespace {

// `nm -DC --defined-only Qvl.so` must show exactly these, whichever variant.
const std::set<std::string> ExpectedExports{
    "Initialize",
    "Finalize",
    "_at_GetPackageInfoTable",
    "VmExcept::Register()",
    "VmExcept::Initialization()",
    "VmExcept::Finalization()",
    "vmWindow::Register()",
    "vmWindow::Initialization()",
    "vmWindow::Finalization()",
    "vmFile::Register()",
    "vmFile::Initialization()",
    "vmFile::Finalization()",
    "VmExcept::TVelmar::StaticClass()",
    "VmExcept::TVelmar::ClassType() const",
    "vtable for VmExcept::TVelmar",
    "typeinfo for VmExcept::TVelmar",
    "typeinfo name for VmExcept::TVelmar",
    "VmExcept::TVelmar::TVelmar(vcl::TComponent*)",
    "VmExcept::TVelmar::~TVelmar()",
    "VmExcept::TVelmar::Notification(vcl::TComponent*, vcl::TOperation)",
    "VmExcept::TVelmar::SetActive(bool)",
    "VmExcept::TVelmar::AppException(vcl::TObject*, vcl::Exception*)",
    "vmWindow::TVelmarWindow::StaticClass()",
    "vmWindow::TVelmarWindow::ClassType() const",
    "vtable for vmWindow::TVelmarWindow",
    "typeinfo for vmWindow::TVelmarWindow",
    "typeinfo name for vmWindow::TVelmarWindow",
    "vmWindow::TVelmarWindow::TVelmarWindow(vcl::TComponent*)",
    "vmWindow::TVelmarWindow::~TVelmarWindow()",
    "vmWindow::TVelmarWindow::SetActive(bool)",
    "vmWindow::TVelmarWindow::RecordException(vcl::TObject*)",
    "vmWindow::TVelmarWindow::QuarvelWindowCreate(vcl::TObject*)",
    "vmWindow::TVelmarWindow::QuarvelWindowUpdate(vcl::TObject*)",
    "vmWindow::TVelmarWindow::QuarvelButtonOnClick(vcl::TObject*)",
    "vmFile::TVelmarFile::StaticClass()",
    "vmFile::TVelmarFile::ClassType() const",
    "vtable for vmFile::TVelmarFile",
    "typeinfo for vmFile::TVelmarFile",
    "typeinfo name for vmFile::TVelmarFile",
    "vmFile::TVelmarFile::TVelmarFile(vcl::TComponent*)",
    "vmFile::TVelmarFile::~TVelmarFile()",
    "vmFile::TVelmarFile::SetActive(bool)",
    "vmFile::TVelmarFile::RecordException(vcl::TObject*)",
    "vmFile::TVelmarFile::RecordExceptionText(vcl::TObject*)",
    "vmFile::TVelmarFile::RecordExceptionHtml(vcl::TObject*)",
    "typeinfo for vmFile::TvmFileType",
    "typeinfo name for vmFile::TvmFileType",
    "vmFile::FileTypeInfo",
    "typeinfo for vcl::TEvent<vcl::TObject*, vcl::Exception*>",
    "typeinfo name for vcl::TEvent<vcl::TObject*, vcl::Exception*>",
    "vmFile::Rec",
    "vmFile::Pth[abi:cxx11]",
    "vmFile::Tmp[abi:cxx11]",
};

// Collects the class names into a set, so the palette check below does not depend on the order in
// which the classes were registered; duplicates collapse, which is why the page's class count is
// checked separately.
std::set<std::string> Names(const std::vector<vcl::TComponentClass>& Classes) {
  std::set<std::string> R;
  for (vcl::TComponentClass C : Classes) R.insert(std::string(C->ClassName));
  return R;
}

// Looks up a data symbol of the package by its mangled name and takes its address as a
// std::string; the result is null when the lookup finds no such export, so callers check it before
// dereferencing.
std::string* ModuleString(const TLoadedPackage& P, const char* Symbol) {
  return P.Proc<std::string>(Symbol);
}

}  // namespace

// Each variant's file is read through TElfFile without loading it, so the package built for the
// other run-time package, which LoadPackage refuses, is checked too; set equality fails on an
// extra export as much as on a missing one.
TEST(PackageExports, DynamicSymbolTableHoldsExactlyTheListedNames) {
  for (const std::string& Path : {PackagePath, OtherPackagePath}) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(TElfFile(Path).DefinedDynamicSymbols(), ExpectedExports);
  }
}

TEST(PackageExports, HostFindsThePlainNamesAndTheAtNameByItsRule) {
  TLoadedPackage P(PackagePath);
  EXPECT_NE(P.Proc<void()>("Initialize"), nullptr);
  EXPECT_NE(P.Proc<void()>("Finalize"), nullptr);
  // "@GetPackageInfoTable" is the host's spelling, and the lookup turns it into the exported
  // _at_GetPackageInfoTable by the same rule ExportSymbolName applies in the next check.
  EXPECT_NE(P.Proc<void()>("@GetPackageInfoTable"), nullptr);
  EXPECT_EQ(vcl::ExportSymbolName("@GetPackageInfoTable"), "_at_GetPackageInfoTable");
  // The host's lookup does not wander into the run-time package below the package.
  EXPECT_EQ(P.Proc<void()>("_ZN3vcl13PalettePagesEv"), nullptr);
  // Each of the three component modules exports its Register routine under the name
  // RegisterSymbolName gives it; SysInit and Qvl export none, so a host that looks up every
  // contained module finds only these three.
  for (const char* M : {"vmWindow", "vmFile", "VmExcept"})
    EXPECT_NE(P.Proc<void()>(vcl::RegisterSymbolName(M)), nullptr) << M;
  EXPECT_EQ(P.Proc<void()>(vcl::RegisterSymbolName("SysInit")), nullptr);
  EXPECT_EQ(P.Proc<void()>(vcl::RegisterSymbolName("Qvl")), nullptr);
}

TEST(PackageDescriptor, FieldsOfThisVariant) {
  TLoadedPackage P(PackagePath);
  vcl::TPackageInfo Info = vcl::GetPackageInfo(P.Module());
  EXPECT_EQ(Info.Kind, vcl::mkPackage);
  EXPECT_TRUE(Info.Flags & vcl::pfDesignOnly);
  EXPECT_FALSE(Info.Flags & vcl::pfRunOnly);
  EXPECT_FALSE(Info.Flags & vcl::pfIgnoreDupUnits);
  // pfNeverBuild follows the variant: it is set in the VCL40 package's descriptor and clear in the
  // VCL30 one.
  EXPECT_EQ(bool(Info.Flags & vcl::pfNeverBuild), IsVcl40);
  // The descriptor requires exactly one package: the run-time package this test program is linked
  // with.
  EXPECT_EQ(Info.Requires, std::vector<std::string>{RuntimeName});
  // Only the package's own module, Qvl, carries the main-unit and package-unit flags; every other
  // contained module has no flags at all.
  const std::uint8_t Main = vcl::ufMainUnit | vcl::ufPackageUnit;
  // The lists are compared in order, and the variants differ in order: SysInit comes before
  // vmWindow in the VCL40 list and after it in the VCL30 one.
  std::vector<vcl::TContainedModule> Expected =
      IsVcl40 ? std::vector<vcl::TContainedModule>{{"Qvl", Main}, {"vmFile", 0}, {"VmExcept", 0}, {"SysInit", 0}, {"vmWindow", 0}}
              : std::vector<vcl::TContainedModule>{{"Qvl", Main}, {"vmFile", 0}, {"VmExcept", 0}, {"vmWindow", 0}, {"SysInit", 0}};
  EXPECT_EQ(Info.Contains, Expected);
}

namespace {

// The module table of each variant, spelled out: a wrong list in the code that builds
// the tables (or in the run-time package's own) does not match it.
const std::vector<std::string> ModuleTable40{
    "SysInit",
    "System", "Windows", "Messages", "SysConst", "SysUtils", "TypInfo", "Classes", "Consts", "MultiMon",
    "Graphics", "CommCtrl", "ImgList", "Menus", "Controls", "StdCtrls", "ExtCtrls", "Clipbrd", "Printers",
    "CommDlg", "Dialogs", "ToolWin", "ComCtrls", "ActnList", "Forms", "Grids", "Mask", "Buttons", "ComStrs",
    "ShellAPI", "ActiveX", "Imm", "FormFile",
    "vmWindow", "vmFile", "VmExcept",
};
// Unlike ModuleTable40, this table has no MultiMon, ImgList, ToolWin, ActnList, ComStrs, ShellAPI,
// ActiveX or Imm, and it places vmFile among the run-time modules, before Grids, with vmWindow and
// VmExcept after FormFile.
const std::vector<std::string> ModuleTable30{
    "SysInit",
    "System", "Windows", "Messages", "SysConst", "SysUtils", "TypInfo", "Classes", "Consts", "Graphics",
    "CommCtrl", "Menus", "Controls", "StdCtrls", "ExtCtrls", "Clipbrd", "Printers", "CommDlg", "Dialogs",
    "ComCtrls", "Forms",
    "vmFile",
    "Grids", "Mask", "Buttons", "FormFile",
    "vmWindow", "VmExcept",
};

}  // namespace

// Each entry named by what its two routines are, found through the loader alone: the
// package's start-up module (inside the package, exported by nobody), a run-time module
// (its routines exported by the run-time package file as vcl::units::NAME), or a
// component module (exported by the package as NAME).
TEST(PackageModuleTable, EntriesNameTheModulesOfThisVariantInOrder) {
  TLoadedPackage P(PackagePath);
  // The table is reached by the host's "@" spelling, exactly as a host would call it.
  auto Get = P.Proc<const vcl::TPackageInfoTable*()>("@GetPackageInfoTable");
  ASSERT_NE(Get, nullptr);
  const vcl::TPackageInfoTable* T = Get();
  // A negative count would make the loop below run zero times; stopping here gives a direct
  // failure instead of an empty name list.
  ASSERT_GE(T->UnitCount, 0);
  // Both paths are made canonical because GetModuleFileNameA reports the resolved path of the
  // file, and FileOf's results are compared with these strings.
  const std::string Runtime = std::filesystem::canonical(RuntimeFile).string();
  const std::string Package = std::filesystem::canonical(PackagePath).string();
  // Maps a code address to the file of the module that contains it; the buffer starts zeroed, so
  // the string is empty if nothing is written.
  auto FileOf = [](void* Address) {
    char Path[4096] = {};
    vcl::GetModuleFileNameA(vcl::FindHInstance(Address), Path, sizeof Path);
    return std::string(Path);
  };

  std::vector<std::string> Names;
  for (std::int32_t I = 0; I < T->UnitCount; ++I) {
    SCOPED_TRACE("entry " + std::to_string(I));
    auto* Init = reinterpret_cast<void*>(T->UnitInfo[I].Init);
    auto* FInit = reinterpret_cast<void*>(T->UnitInfo[I].FInit);
    const std::string File = FileOf(Init);
    EXPECT_EQ(FileOf(FInit), File);
    // SymbolAt gives a name only when the address is exactly a symbol's start, and the package's
    // start-up routines are exported by nobody, so an empty name on an address inside the package
    // marks the SysInit entry.
    const std::string InitName = TElfFile::Demangle(SymbolAt(Init).c_str());
    const std::string FInitName = TElfFile::Demangle(SymbolAt(FInit).c_str());
    std::string Name;
    if (InitName.empty() && File == Package) {
      EXPECT_EQ(FInitName, "");
      Name = "SysInit";
    } else if (InitName.ends_with("::Initialization()")) {
      // For example, "vmFile::Initialization()" minus the 18-character suffix "::Initialization()"
      // gives "vmFile", and the entry's finish routine must then be "vmFile::Finalization()".
      Name = InitName.substr(0, InitName.size() - std::string_view("::Initialization()").size());
      EXPECT_EQ(FInitName, Name + "::Finalization()");
      // A run-time module such as "vcl::units::Forms" must live in the run-time package file, and
      // it is listed as "Forms" once the 12-character prefix is removed.
      if (Name.starts_with("vcl::units::")) {
        EXPECT_EQ(File, Runtime) << Name;
        Name.erase(0, std::string_view("vcl::units::").size());
      } else {
        EXPECT_EQ(File, Package) << Name;
      }
    } else {
      // Any other entry keeps its symbol and file in the name, so the final list comparison shows
      // exactly which entry did not fit.
      Name = "? " + InitName + " in " + File;
    }
    Names.push_back(Name);
  }
  EXPECT_EQ(Names, IsVcl40 ? ModuleTable40 : ModuleTable30);
}

TEST(PackageModuleTable, FinalizationBodyRunsOnlyWhenEveryInitializeIsUndone) {
  TLoadedPackage P(PackagePath);  // Initialize, once
  auto Initialize = P.Proc<void()>("Initialize");
  auto Finalize = P.Proc<void()>("Finalize");
  // These are the mangled names of vmFile::Tmp and vmFile::Pth with the cxx11 ABI tag, as listed
  // in the exports; their contents show whether vmFile's finalization body has run.
  std::string* Tmp = ModuleString(P, "_ZN6vmFile3TmpB5cxx11E");
  std::string* Pth = ModuleString(P, "_ZN6vmFile3PthB5cxx11E");
  ASSERT_TRUE(Initialize && Finalize && Tmp && Pth);
  // Reads the counter of each run-time unit in RuntimeUnits order.
  auto Counters = [] {
    std::vector<std::int32_t> C;
    for (const vcl::TRuntimeUnit& U : vcl::RuntimeUnits()) C.push_back(U.Counter->Count);
    return C;
  };
  // While the package is loaded, every run-time unit's counter reads -1.
  EXPECT_EQ(Counters(), std::vector<std::int32_t>(vcl::RuntimeUnits().size(), -1));

  // This second Initialize nests inside the load's own, so the Finalize below undoes only it: the
  // strings keep what was written and the counters stay at -1.
  Initialize();
  *Tmp = "a line built";
  *Pth = "/var/log/app/Quarvel.txt";
  Finalize();
  EXPECT_EQ(*Tmp, "a line built");
  EXPECT_EQ(*Pth, "/var/log/app/Quarvel.txt");
  EXPECT_EQ(Counters(), std::vector<std::int32_t>(vcl::RuntimeUnits().size(), -1));

  // This Finalize balances the Initialize done at loading, so the finalization body runs: both
  // strings are emptied and every counter drops to 0.
  Finalize();
  EXPECT_EQ(*Tmp, "");
  EXPECT_EQ(*Pth, "");
  EXPECT_EQ(Counters(), std::vector<std::int32_t>(vcl::RuntimeUnits().size(), 0));
  Initialize();  // for the host's own Finalize at unloading
}

TEST(PackageModuleTable, LoadingAndUnloadingWithoutComponentsReleasesEmptyTexts) {
  // Two rounds show that a package loaded and unloaded with no component created unloads without
  // throwing, leaves no mapping behind, and loads again cleanly after it has been fully finalized.
  for (int Round = 0; Round < 2; ++Round) {
    vcl::HMODULE M = vcl::LoadPackage(PackagePath);
    EXPECT_NO_THROW(vcl::UnloadPackage(M));
    EXPECT_FALSE(IsLoaded(PackagePath));
  }
  for (const vcl::TRuntimeUnit& U : vcl::RuntimeUnits()) EXPECT_EQ(U.Counter->Count, 0) << U.Name;
}

TEST(PackageModuleTable, InvalidTablesAreRefused) {
  // The three refused forms are a null table, a negative unit count, and a positive count with no
  // unit array; PackageLoad and PackageUnload must each throw for all three.
  const vcl::TPackageInfoTable Negative{-1, nullptr}, Missing{3, nullptr};
  // The cast gives the braced list a single element type, const TPackageInfoTable*, so nullptr can
  // stand beside the two addresses.
  for (const vcl::TPackageInfoTable* T : {static_cast<const vcl::TPackageInfoTable*>(nullptr), &Negative, &Missing}) {
    EXPECT_THROW(vcl::PackageLoad(T), vcl::EPackageError);
    EXPECT_THROW(vcl::PackageUnload(T), vcl::EPackageError);
  }
}

TEST(PackageRegistration, EveryOrderGivesOnePageWithTheThreeClasses) {
  // The names start out sorted ('V' sorts before 'v', and "vmFile" before "vmWindow"), so the
  // do-while with next_permutation visits all six orders, which Orders confirms.
  std::vector<std::string> Modules{"VmExcept", "vmFile", "vmWindow"};
  int Orders = 0;
  do {
    SCOPED_TRACE(Modules[0] + " " + Modules[1] + " " + Modules[2]);
    // Each order gets a fresh load, unloaded at the end of its pass, so every order starts from an
    // empty palette.
    TLoadedPackage P(PackagePath);
    for (const std::string& M : Modules) P.Proc<void()>(vcl::RegisterSymbolName(M))();
    // Registering a module a second time must add neither a second page nor a second class.
    P.Proc<void()>(vcl::RegisterSymbolName(Modules[0]))();  // once more: still one entry
    std::vector<vcl::TPalettePage> Pages = vcl::PalettePages();
    ASSERT_EQ(Pages.size(), 1u);
    EXPECT_EQ(Pages[0].Name, "Quarvel");
    EXPECT_EQ(Pages[0].Classes.size(), 3u);
    EXPECT_EQ(Names(Pages[0].Classes), (std::set<std::string>{"TVelmar", "TVelmarWindow", "TVelmarFile"}));
    // Each class on the palette must also be the one FindClass returns for its name, which ties
    // the palette to the class registry.
    for (vcl::TComponentClass C : Pages[0].Classes) EXPECT_EQ(vcl::FindClass(C->ClassName), C);
    ++Orders;
  } while (std::next_permutation(Modules.begin(), Modules.end()));
  EXPECT_EQ(Orders, 6);
}

TEST(PackageRegistration, UnloadingTakesTheClassesOffThePaletteAndTheRegistry) {
  {
    TLoadedPackage P(PackagePath);
    // RegisterPackage returns the modules whose Register routines it ran; they follow the
    // descriptor's Contains order in both variants, with Qvl and SysInit skipped.
    EXPECT_EQ(vcl::RegisterPackage(P.Module()), (std::vector<std::string>{"vmFile", "VmExcept", "vmWindow"}));
    EXPECT_NE(vcl::FindClass("TVelmar"), nullptr);
  }
  // Leaving the scope unloads the package, and that must empty the palette and remove the three
  // classes from the registry.
  EXPECT_TRUE(vcl::PalettePages().empty());
  for (const char* Name : {"TVelmar", "TVelmarWindow", "TVelmarFile"}) EXPECT_EQ(vcl::FindClass(Name), nullptr) << Name;
  EXPECT_NE(vcl::FindClass("TForm"), nullptr);  // the run-time package's own stay
}

TEST(PackageRegistration, RegisterComponentsRefusesWhatIsNoCreatableComponent) {
  const vcl::TComponentClass NoComponent[] = {&vcl::Exception::StaticClass()};
  const vcl::TComponentClass Abstract[] = {&vcl::TComponent::StaticClass()};
  const vcl::TComponentClass Null[] = {nullptr};
  const vcl::TComponentClass Form[] = {&vcl::TForm::StaticClass()};
  // The refused cases are a class that is no component, the abstract TComponent, a null class, and
  // a valid form class given an empty page name.
  EXPECT_THROW(vcl::RegisterComponents("Quarvel", NoComponent, 0), vcl::EComponentError);
  EXPECT_THROW(vcl::RegisterComponents("Quarvel", Abstract, 0), vcl::EComponentError);
  EXPECT_THROW(vcl::RegisterComponents("Quarvel", Null, 0), vcl::EComponentError);
  EXPECT_THROW(vcl::RegisterComponents("", Form, 0), vcl::EComponentError);
  // A refused registration leaves no page behind.
  EXPECT_TRUE(vcl::PalettePages().empty());
}

TEST(PackageDesignTime, HubOnADesignedFormLeavesTheApplicationsEventAlone) {
  TLoadedPackage P(PackagePath);
  // Registration puts TVelmar and TVelmarFile in the class registry, so FindClass can create them
  // by name.
  vcl::RegisterPackage(P.Module());
  bool SentinelRan = false;
  // The sentinel is installed first: if activating the hub replaced the application's OnException,
  // the exception raised below would not reach it.
  vcl::Application->SetOnException(vcl::TExceptionEvent([&](vcl::TObject*, vcl::Exception*) { SentinelRan = true; }));
  {
    vcl::TForm Form(nullptr);
    // The form is marked as designing before the components are created with it as their owner.
    Form.SetDesigning(true);
    vcl::TComponent* Hub = vcl::FindClass("TVelmar")->Create(&Form);
    vcl::TComponent* File = vcl::FindClass("TVelmarFile")->Create(&Form);
    File->SetName("VelmarFile1");
    // Properties are set through their text form, and LogFile names the file component by the Name
    // it was given above.
    vcl::SetPropertyText(*Hub, "Active", "True");
    vcl::SetPropertyText(*Hub, "LogFile", "VelmarFile1");
    vcl::SetPropertyText(*Hub, "OnAfterExcept", "Velmar1AfterExcept");
    EXPECT_EQ(std::get<bool>(Hub->ClassType().FindProp("Active")->Get(*Hub)), true);
    vcl::Exception E("x");
    vcl::Application->OnException()(nullptr, &E);
    EXPECT_TRUE(SentinelRan);
    // Deleting the file component clears the hub's LogFile reference, while the event's method
    // name stays as it was set.
    delete File;
    EXPECT_EQ(std::get<vcl::TComponent*>(Hub->ClassType().FindProp("LogFile")->Get(*Hub)), nullptr);
    EXPECT_EQ(std::get<vcl::TMethodRef>(Hub->ClassType().FindProp("OnAfterExcept")->Get(*Hub)).Name, "Velmar1AfterExcept");
  }  // the hub goes with its form, still at design time: the event stays
  EXPECT_TRUE(static_cast<bool>(vcl::Application->OnException()));
  // Clears the handler so later tests start with none.
  vcl::Application->SetOnException({});
}

TEST(PackageModules, AttachRegistersTheModuleAndDetachRemovesIt) {
  std::size_t Before = vcl::LibModules().size();
  vcl::HMODULE Module = 0;
  {
    TLoadedPackage P(PackagePath);
    Module = P.Module();
    auto Modules = vcl::LibModules();
    ASSERT_EQ(Modules.size(), Before + 1);
    // The module just loaded sits at the front of the list, and its resource instance is the
    // module itself.
    EXPECT_EQ(Modules.front()->Instance, Module);
    EXPECT_EQ(Modules.front()->ResInstance, Module);  // no localized resources here
    char Path[4096];
    ASSERT_GT(vcl::GetModuleFileNameA(Module, Path, sizeof Path), 0u);
    EXPECT_EQ(std::string(Path), std::filesystem::canonical(PackagePath).string());
  }
  EXPECT_EQ(vcl::LibModules().size(), Before);
}

TEST(PackageModules, ModuleFileNameIsCutToTheBuffer) {
  TLoadedPackage P(PackagePath);
  std::string Full = std::filesystem::canonical(PackagePath).string();
  char Small[8];
  // With an 8-byte buffer the call writes 7 characters and a terminator and returns 8, the full
  // buffer size, which signals that the name was cut.
  EXPECT_EQ(vcl::GetModuleFileNameA(P.Module(), Small, sizeof Small), sizeof Small);
  EXPECT_EQ(std::string(Small), Full.substr(0, 7));
  // Module handle 0 yields 0.
  EXPECT_EQ(vcl::GetModuleFileNameA(0, Small, sizeof Small), 0u);
}

// ---- the run-time package requirement

TEST(PackageRequirement, WithoutItsRunTimePackageTheLibraryDoesNotLoad) {
  // A program linked with no platform library loads the package as any host would.
  TTempDir Dir;
  std::filesystem::copy_file(PackagePath, Dir / "Qvl.so");
  // The copy sits in a scratch folder where the loader cannot find lib<RuntimeName>.so, so the
  // probe prints dlerror's text, which names that library, and exits 1; from its installed place
  // the same package loads, and the probe lists the run-time package it brought in.
  TRunResult Alone = RunProcess({QUARVEL_PACKAGE_PROBE, Dir / "Qvl.so"});
  EXPECT_EQ(Alone.ExitCode, 1);
  EXPECT_NE(Alone.Out.find("lib" + RuntimeName + ".so"), std::string::npos) << Alone.Out;

  TRunResult Installed = RunProcess({QUARVEL_PACKAGE_PROBE, PackagePath});
  EXPECT_EQ(Installed.ExitCode, 0) << Installed.Out;
  EXPECT_NE(Installed.Out.find("lib" + RuntimeName + ".so"), std::string::npos) << Installed.Out;
}

TEST(PackageRequirement, PackageForAnotherRunTimePackageIsRefusedBeforeItLoads) {
  try {
    // The refusal must come before the loader maps anything: afterwards neither that package nor
    // the other run-time library is loaded.
    vcl::LoadPackage(OtherPackagePath);
    FAIL() << "loaded";
  } catch (const vcl::EPackageError& E) {
    std::string Other = IsVcl40 ? "VCL30" : "VCL40";
    EXPECT_NE(E.Message().find("requires the run-time package " + Other), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("runs on " + RuntimeName), std::string::npos) << E.Message();
  }
  EXPECT_FALSE(IsLoaded(OtherPackagePath));
  EXPECT_FALSE(IsLoaded(IsVcl40 ? "libVCL30.so" : "libVCL40.so"));
}

TEST(PackageRequirement, DuplicateModuleCheckRefusesASecondCopy) {
  TTempDir Dir;
  std::filesystem::copy_file(PackagePath, Dir / "Qvl.so");
  TLoadedPackage P(PackagePath);
  vcl::RegisterPackage(P.Module());
  const vcl::TMetaClass* Hub = vcl::FindClass("TVelmar");
  try {
    // A byte-identical copy under another path contains the same module, Qvl, and is refused while
    // the original is loaded.
    vcl::LoadPackage(Dir / "Qvl.so");
    FAIL() << "loaded";
  } catch (const vcl::EPackageError& E) {
    EXPECT_NE(E.Message().find("contains the module Qvl, which a package already loaded contains"), std::string::npos)
        << E.Message();
  }
  EXPECT_FALSE(IsLoaded(Dir / "Qvl.so"));
  EXPECT_EQ(vcl::FindClass("TVelmar"), Hub);  // the loaded package's classes are untouched
  // The same file again is the same library, not a duplicate.
  vcl::HMODULE Again = vcl::LoadPackage(PackagePath);
  // Loading the same path again returns the handle already held, so this UnloadPackage leaves P's
  // own load in place and its classes registered.
  EXPECT_EQ(Again, P.Module());
  vcl::UnloadPackage(Again);
  EXPECT_EQ(vcl::FindClass("TVelmar"), Hub);
}

// ---- bad package files

namespace {

// A named bad file: Make builds it in the scratch folder, and Says is a fragment the refusal
// message must contain.
struct TBadPackage {
  const char* Name;
  // Makes the file in Dir and returns its path.
  std::string (*Make)(const TTempDir& Dir);
  const char* Says;
};
// Lets the test framework print a case by its name.
void PrintTo(const TBadPackage& P, std::ostream* Out) { *Out << P.Name; }

std::string DamagedCopy(const TTempDir& Dir, std::size_t At, std::string_view Bytes) {
  std::string Path = Dir / "Qvl.so";
  std::filesystem::copy_file(PackagePath, Path);
  // The resource file is opened before the overwrite, so the offsets it gives refer to the
  // undamaged copy.
  vcl::TResourceFile File(Path);
  std::string Image = ReadBytes(Path);
  auto Info = File.Find("PACKAGEINFO", vcl::RT_RCDATA);
  // When At is size_t(-1), the bytes go at the resource directory; otherwise they go At bytes into
  // the PACKAGEINFO resource's data.
  std::size_t Offset = At == std::size_t(-1) ? File.DirectoryOffset() : File.FileOffset(*Info) + At;
  Image.replace(Offset, Bytes.size(), Bytes);
  WriteBytes(Path, Image);
  return Path;
}

std::string CutCopy(const TTempDir& Dir, TCut Cut) {
  WriteCutCopy(PackagePath, Cut, Dir / "Qvl.so");
  return Dir / "Qvl.so";
}

// "Missing" returns a path that is never written, "LibraryWithoutDescriptor" uses the run-time
// package file, a real library with no descriptor, and "Folder" passes the scratch folder itself.
const TBadPackage BadPackages[] = {
    {"TextFile", [](const TTempDir& D) { WriteBytes(D / "Qvl.so", "not a library\n"); return D / "Qvl.so"; },
     "is not a module of this machine"},
    {"Missing", [](const TTempDir& D) { return D / "Qvl.so"; }, "Cannot open file"},
    {"LibraryWithoutDescriptor", [](const TTempDir&) { return RuntimeFile; },
     "has no package descriptor"},
    {"RequiresCountBeyondItsEnd",
     [](const TTempDir& D) { return DamagedCopy(D, 4, std::string("\xff\xff\xff\x7f", 4)); },
     "damaged package descriptor"},
    {"EmptyModuleName", [](const TTempDir& D) { return DamagedCopy(D, 8, std::string("\0", 1)); },
     "damaged package descriptor"},
    {"UnknownFlags", [](const TTempDir& D) { return DamagedCopy(D, 1, "\x70"); }, "damaged package descriptor"},
    {"DirectoryCountBeyondItsEnd",
     [](const TTempDir& D) { return DamagedCopy(D, std::size_t(-1), std::string("\xff\xff\x00\x00", 4)); },
     "resource directory"},
    // Its descriptor whole, its loaded segments not: refused before the loader maps it.
    {"CutInsideTheFirstLoadedSegment", [](const TTempDir& D) { return CutCopy(D, TCut::InsideTheFirstLoadedSegment); },
     "cannot be loaded: it is cut short"},
    {"CutInTheCode", [](const TTempDir& D) { return CutCopy(D, TCut::InTheCode); }, "cannot be loaded: it is cut short"},
    {"CutOnePageShort", [](const TTempDir& D) { return CutCopy(D, TCut::OnePageShort); },
     "cannot be loaded: it is cut short"},
    {"Folder", [](const TTempDir& D) { return D.Path(); }, "is not a module of this machine"},
};

class BadPackageTest : public ::testing::TestWithParam<TBadPackage> {};

}  // namespace

TEST_P(BadPackageTest, IsRefusedWithItsReasonAndNothingLoads) {
  TTempDir Dir;
  std::string Path = GetParam().Make(Dir);
  // The count of loaded objects is taken before the attempt, so the last check shows the refused
  // file left nothing mapped.
  std::size_t Objects = LoadedObjects().size();
  try {
    vcl::LoadPackage(Path);
    FAIL() << "loaded";
  } catch (const vcl::EPackageError& E) {
    EXPECT_NE(E.Message().find(GetParam().Says), std::string::npos) << E.Message();
    // The message must also name the path it refused.
    EXPECT_NE(E.Message().find(Path), std::string::npos) << E.Message();
  }
  EXPECT_EQ(LoadedObjects().size(), Objects);
}

INSTANTIATE_TEST_SUITE_P(Files, BadPackageTest, ::testing::ValuesIn(BadPackages),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- how a package is named

namespace {

// Restores the working folder whatever happens.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::filesystem::path& Folder) : FOld(std::filesystem::current_path()) {
    // The old folder is saved in the initializer list before this changes it, so the destructor
    // can return to it.
    std::filesystem::current_path(Folder);
  }
  ~TWorkingFolder() {
    std::error_code Ec;
    // The error_code overload does not throw, so a failed restore cannot throw out of the
    // destructor.
    std::filesystem::current_path(FOld, Ec);
  }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  std::filesystem::path FOld;
};

struct TPackageName {
  const char* Name;
  // The folder to name it from and the name, given the package's file and a scratch folder.
  std::pair<std::string, std::string> (*Spell)(const std::filesystem::path& Package, const TTempDir& Dir);
};
void PrintTo(const TPackageName& N, std::ostream* Out) { *Out << N.Name; }

const TPackageName PackageNames[] = {
    {"BareName",
     [](const std::filesystem::path& P, const TTempDir&) {
       // With no slash in it, dlopen would search the loader's paths rather than the working
       // folder, so LoadPackage must still resolve the name against the working folder.
       return std::pair{P.parent_path().string(), P.filename().string()};
     }},
    {"DotSlash",
     [](const std::filesystem::path& P, const TTempDir&) {
       return std::pair{P.parent_path().string(), "./" + P.filename().string()};
     }},
    {"Relative",
     [](const std::filesystem::path& P, const TTempDir&) {
       // For a package at /a/b/Qvl.so, for example, this gives the folder /a and the name
       // b/Qvl.so.
       return std::pair{P.parent_path().parent_path().string(), (P.parent_path().filename() / P.filename()).string()};
     }},
    {"Absolute", [](const std::filesystem::path& P, const TTempDir& D) { return std::pair{D.Path(), P.string()}; }},
    {"BareSymbolicLink",
     [](const std::filesystem::path& P, const TTempDir& D) {
       // The link in the scratch folder points at the package, and the loaded module must report
       // the link's target, not the link itself.
       std::filesystem::create_symlink(P, D / "Link.so");
       return std::pair{D.Path(), std::string("Link.so")};
     }},
};

class PackageNameTest : public ::testing::TestWithParam<TPackageName> {};

}  // namespace

// Whatever the spelling, the file named is the file checked and loaded, and the loaded
// module keeps its full path when the working folder changes afterwards. A library of
// the same name on the loader's search path plays no part.
TEST_P(PackageNameTest, NamesTheFileThatIsCheckedAndLoaded) {
  // Made canonical so that every spelling, the symbolic link included, can be compared with the
  // one resolved path.
  const std::filesystem::path Package = std::filesystem::canonical(PackagePath);
  TTempDir Dir;
  auto [Folder, Name] = GetParam().Spell(Package, Dir);
  vcl::HMODULE Module = 0;
  {
    TWorkingFolder In(Folder);
    // The working folder is changed only for the load; by the next check the process has moved to
    // "/", so a relative name kept from the load would no longer resolve.
    Module = vcl::LoadPackage(Name);
  }
  TWorkingFolder Elsewhere("/");
  char Path[4096] = {};
  ASSERT_GT(vcl::GetModuleFileNameA(Module, Path, sizeof Path), 0u);
  EXPECT_EQ(std::string(Path), Package.string());
  EXPECT_TRUE(IsLoaded(Package.string()));
  // Registration still works after the folder change, which shows the module keeps its full path.
  EXPECT_EQ(vcl::RegisterPackage(Module), (std::vector<std::string>{"vmFile", "VmExcept", "vmWindow"}));
  vcl::UnloadPackage(Module);
  // After unloading, the package's file is no longer among the loaded objects.
  EXPECT_FALSE(IsLoaded(Package.string()));
}

INSTANTIATE_TEST_SUITE_P(Spellings, PackageNameTest, ::testing::ValuesIn(PackageNames),
                         [](const auto& Info) { return std::string(Info.param.Name); });
