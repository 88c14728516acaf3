// The system-log package QvlSystem through a real dlopen: it requires Qvl and shares its
// classes, whichever of the two a host loads first; what it exports; its palette page; a
// form read through the loaded packages records into a socket; the refusals of a
// requirement that cannot be met.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "PackageFixture.h"
#include "journal/JournalSupport.h"
#include "support/ElfFile.h"
#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/FormFile.h"
#include "vcl/core/TypInfo.h"
#include "vcl/packages/RuntimeUnits.h"

using namespace quarvel_test;

namespace {

const std::set<std::string> ExpectedSystemExports{
    "Initialize",
    "Finalize",
    "_at_GetPackageInfoTable",
    "vmJournal::Register()",
    "vmJournal::Initialization()",
    "vmJournal::Finalization()",
    "vmJournal::TVelmarJournal::StaticClass()",
    "vmJournal::TVelmarJournal::ClassType() const",
    "vtable for vmJournal::TVelmarJournal",
    "typeinfo for vmJournal::TVelmarJournal",
    "typeinfo name for vmJournal::TVelmarJournal",
    "vmJournal::TVelmarJournal::TVelmarJournal(vcl::TComponent*)",
    "vmJournal::TVelmarJournal::~TVelmarJournal()",
    "vmJournal::TVelmarJournal::SetActive(bool)",
    "vmJournal::TVelmarJournal::SetVelmar(VmExcept::TVelmar*)",
    "vmJournal::TVelmarJournal::RecordException(vcl::TObject*)",
    "typeinfo for vmJournal::TvmJournalFormat",
    "typeinfo name for vmJournal::TvmJournalFormat",
    "vmJournal::JournalFormatInfo",
};

std::map<std::string, std::set<std::string>> Pages() {
  std::map<std::string, std::set<std::string>> R;
  for (const vcl::TPalettePage& P : vcl::PalettePages())
    for (vcl::TComponentClass C : P.Classes) R[P.Name].insert(std::string(C->ClassName));
  return R;
}

const std::map<std::string, std::set<std::string>> BothPages{
    {"Quarvel", {"TVelmar", "TVelmarWindow", "TVelmarFile"}},
    {"Quarvel System", {"TVelmarJournal"}},
};

// The object of the loaded image that holds Address.
std::string ObjectOf(const void* Address) {
  Dl_info Info{};
  return Address && dladdr(Address, &Info) && Info.dli_fname ? std::filesystem::canonical(Info.dli_fname).string()
                                                               : std::string();
}

}  // namespace

TEST(SystemPackage, ExportsOnlyItsOwnModuleAndNeedsQvlBesideIt) {
  for (const std::string& Path : {SystemPackagePath, std::string(IsVcl40 ? QUARVEL_SYSTEM_PACKAGE30 : QUARVEL_SYSTEM_PACKAGE40)}) {
    SCOPED_TRACE(Path);
    TElfFile Elf(Path);
    EXPECT_EQ(Elf.DefinedDynamicSymbols(), ExpectedSystemExports);
    std::vector<std::string> Needed = Elf.Needed();
    EXPECT_NE(std::find(Needed.begin(), Needed.end(), "Qvl.so"), Needed.end());
    EXPECT_EQ(Elf.RunPath(), "$ORIGIN:$ORIGIN/../..");
  }
  for (const std::string& Path : {PackagePath, OtherPackagePath}) EXPECT_EQ(TElfFile(Path).SoName(), "Qvl.so") << Path;
}

// QvlSystem alone, or after Qvl: both pages either way, Qvl's classes from Qvl alone.
class SystemPackageOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(SystemPackageOrderTest, OffersBothPagesWithOneCopyOfQvlsClasses) {
  const bool QvlFirst = GetParam();
  {
    std::optional<TLoadedPackage> Qvl;
    if (QvlFirst) Qvl.emplace(PackagePath);
    TLoadedPackage System(SystemPackagePath);
    if (Qvl) vcl::RegisterPackage(Qvl->Module());
    std::vector<std::string> Registered = vcl::RegisterPackage(System.Module());
    // Its own module's Register, after those of the package it requires.
    EXPECT_EQ(Registered.back(), "vmJournal");
    EXPECT_TRUE(IsLoaded(PackagePath));
    EXPECT_EQ(Pages(), BothPages);
    EXPECT_EQ(vcl::PalettePages().front().Name, "Quarvel");

    // One class each: the hub's class that the recorder's Velmar property names is the
    // one in Qvl's image, and the linked recorders' base class in the recorder's type
    // information is the run-time package's, as the loader bound them in QvlSystem.
    const vcl::TMetaClass* Hub = vcl::FindClass("TVelmar");
    const vcl::TMetaClass* Journal = vcl::FindClass("TVelmarJournal");
    ASSERT_TRUE(Hub && Journal);
    EXPECT_EQ(ObjectOf(Hub), PackagePath);
    EXPECT_EQ(ObjectOf(Journal), SystemPackagePath);
    ASSERT_NE(Journal->FindProp("Velmar"), nullptr);
    EXPECT_EQ(Journal->FindProp("Velmar")->ClassType, Hub);
    auto* Info = dynamic_cast<const abi::__vmi_class_type_info*>(Journal->Type);
    ASSERT_NE(Info, nullptr);
    ASSERT_GE(Info->__base_count, 1u);
    const std::type_info* Base = Info->__base_info[0].__base_type;
    EXPECT_STREQ(Base->name(), "N3vcl15TLinkedRecorderE");
    EXPECT_EQ(ObjectOf(Base), std::filesystem::canonical(RuntimeFile).string());

    if (Qvl) {
      // Qvl unloaded first stays for the package that requires it.
      Qvl.reset();
      EXPECT_TRUE(IsLoaded(PackagePath));
      EXPECT_EQ(vcl::FindClass("TVelmar"), Hub);
      EXPECT_EQ(Pages(), BothPages);
    }
  }
  // Unloading QvlSystem finalizes and unloads it, then the Qvl it held.
  EXPECT_FALSE(IsLoaded(SystemPackagePath));
  EXPECT_FALSE(IsLoaded(PackagePath));
  EXPECT_TRUE(vcl::PalettePages().empty());
  EXPECT_EQ(vcl::FindClass("TVelmar"), nullptr);
  for (const vcl::TRuntimeUnit& U : vcl::RuntimeUnits()) EXPECT_EQ(U.Counter->Count, 0) << U.Name;
}

INSTANTIATE_TEST_SUITE_P(Orders, SystemPackageOrderTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "QvlFirst" : "SystemAlone"; });

// A Qvl loaded from elsewhere is the one the requirement takes: a second copy from the
// system package's folder would be refused as a duplicate, and the loader maps QvlSystem
// against the Qvl it finds loaded under that name.
TEST(SystemPackage, RequirementTakesTheQvlAlreadyLoaded) {
  // The copy finds its run-time package loaded already, by its name.
  TTempDir Elsewhere;
  const std::string Copy = Elsewhere / "Qvl.so";
  std::filesystem::copy_file(PackagePath, Copy);
  {
    TLoadedPackage Qvl(Copy);
    TLoadedPackage System(SystemPackagePath);
    vcl::RegisterPackage(System.Module());
    EXPECT_EQ(Pages(), BothPages);
    EXPECT_EQ(ObjectOf(vcl::FindClass("TVelmar")), Copy);
    EXPECT_FALSE(IsLoaded(PackagePath));
  }
  EXPECT_FALSE(IsLoaded(Copy));
}

// A form file read through the loaded packages: the recorder names its hub, and one
// exception dispatched by the hub reaches the socket the test binds.
TEST(SystemPackage, FormLinksTheRecorderToTheHubAndAnExceptionReachesTheSocket) {
  TTempDir Dir;
  journaltest::TDatagramSocket Socket(Dir / "log.sock");
  TLoadedPackage System(SystemPackagePath);
  vcl::RegisterPackage(System.Module());
  std::string Text = "object JournalForm: TForm\n"
                     "  object Velmar1: TVelmar\n    Active = True\n    Inhibit = True\n  end\n"
                     "  object Journal1: TVelmarJournal\n    Active = True\n    Velmar = Velmar1\n"
                     "    Format = jfSyslog\n    SocketPath = '" + Socket.Path() + "'\n"
                     "    SpoolFileName = '" + std::string(Dir / "Quarvel.spool") + "'\n  end\nend\n";
  auto Form = vcl::ReadComponent(Text);
  vcl::TComponent* Journal = Form->FindComponent("Journal1");
  ASSERT_NE(Journal, nullptr);
  auto Linked = Journal->ClassType().FindProp("Velmar")->Get(*Journal);
  EXPECT_EQ(std::get<vcl::TComponent*>(Linked), Form->FindComponent("Velmar1"));

  vcl::Application->InvokeHandler(Journal, [] { throw vcl::Exception("through both packages"); });
  auto M = journaltest::ParseSyslog(Socket.Receive().value_or(""));
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Message, "through both packages");
  EXPECT_EQ(M->Params["COMPONENT"], "Journal1");
  EXPECT_FALSE(Socket.Receive(50)) << "one exception, one entry";
  Form.reset();  // its components' code lives in the packages
  vcl::Application->SetOnException({});
}

// ---- a requirement that cannot be met

namespace {

struct TUnmetRequirement {
  const char* Name;
  // Lays out the folder and returns the package to load.
  std::string (*Make)(const TTempDir& Dir);
  const char* Says;
  const char* Because;  // the required package's own refusal
};
void PrintTo(const TUnmetRequirement& R, std::ostream* Out) { *Out << R.Name; }

std::string SystemAloneIn(const TTempDir& Dir) {
  std::filesystem::copy_file(SystemPackagePath, Dir / "QvlSystem.so");
  return Dir / "QvlSystem.so";
}

const TUnmetRequirement UnmetRequirements[] = {
    {"QvlMissing", SystemAloneIn, "QvlSystem.so requires the package Qvl, which cannot be loaded: ",
     "Cannot open file"},
    {"QvlNoLibrary",
     [](const TTempDir& D) { WriteBytes(D / "Qvl.so", "not a library\n"); return SystemAloneIn(D); },
     "QvlSystem.so requires the package Qvl, which cannot be loaded: ", "Qvl.so is not a module of this machine"},
    {"QvlForTheOtherRunTimePackage",
     [](const TTempDir& D) { std::filesystem::copy_file(OtherPackagePath, D / "Qvl.so"); return SystemAloneIn(D); },
     "QvlSystem.so requires the package Qvl, which cannot be loaded: ", "Qvl.so requires the run-time package VCL"},
    {"Cycle",
     [](const TTempDir& D) {
       for (const char* Name : {"CycleA.so", "CycleB.so"})
         std::filesystem::copy_file(std::string(QUARVEL_DESCRIPTOR_PACKAGES) + "/" + Name, D / Name);
       return D / "CycleA.so";
     },
     "CycleA.so requires the package CycleB, which cannot be loaded: ",
     "CycleB.so requires the package CycleA, which cannot be loaded: the packages require each other "
     "(CycleA -> CycleB -> CycleA)"},
    // Refused after its requirement was loaded: that one goes again.
    {"DuplicateOfARequiredModule",
     [](const TTempDir& D) {
       std::filesystem::copy_file(PackagePath, D / "Qvl.so");
       std::filesystem::copy_file(std::string(QUARVEL_DESCRIPTOR_PACKAGES) + "/DupModule.so", D / "DupModule.so");
       return D / "DupModule.so";
     },
     "DupModule.so: it contains the module vmFile, which a package already loaded contains", ""},
};

class UnmetRequirementTest : public ::testing::TestWithParam<TUnmetRequirement> {};

}  // namespace

TEST_P(UnmetRequirementTest, IsRefusedNamingThePackageAndNothingStaysLoaded) {
  TTempDir Dir;
  std::string Path = GetParam().Make(Dir);
  std::size_t Objects = LoadedObjects().size();
  try {
    vcl::LoadPackage(Path);
    FAIL() << "loaded";
  } catch (const vcl::EPackageError& E) {
    EXPECT_NE(E.Message().find(GetParam().Says), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find(GetParam().Because), std::string::npos) << E.Message();
  }
  EXPECT_EQ(LoadedObjects().size(), Objects);
  EXPECT_TRUE(vcl::PalettePages().empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, UnmetRequirementTest, ::testing::ValuesIn(UnmetRequirements),
                         [](const auto& Info) { return std::string(Info.param.Name); });
