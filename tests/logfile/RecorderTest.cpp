// The file recorder itself: when it records, where the log goes, and the module state
// that every recorder of the process shares.
#include <unistd.h>

#include "LogTestSupport.h"

namespace logtest {
namespace {

using vmFile::ftHTML;
using vmFile::ftText;

class RecorderTest : public testing::Test {
 protected:
  // Files a test puts beside the executable go again whatever the outcome.
  ~RecorderTest() override {
    std::error_code Ec;
    for (const std::string& P : Beside) fs::remove_all(P, Ec);
  }
  std::string BesideExe(const std::string& Name) {
    Beside.push_back(ExeDir() + Name);
    return Beside.back();
  }
  static std::string Unique(std::string_view Stem) { return std::string(Stem) + "-" + std::to_string(::getpid()); }

  TAppStateGuard Guard;
  TTempDir Dir;
  TRig Rig;
  std::vector<std::string> Beside;
};

TEST_F(RecorderTest, InactiveRecorderWritesNothing) {
  for (auto Type : {ftText, ftHTML}) {
    SCOPED_TRACE(Type);
    vmFile::Pth = "untouched";
    Rig.File->SetFileType(Type);
    Rig.File->SetFileName(Dir / "log");
    Rig.File->SetActive(false);
    Rig.Raise("Disk full");
    EXPECT_TRUE(Entries(Dir.Path()).empty());
    EXPECT_EQ(vmFile::Pth, "untouched");
  }
}

TEST_F(RecorderTest, SenderThatIsNoHubWritesNothing) {
  Rig.File->SetFileName(Dir / "log");
  vcl::TObject Plain;
  for (vcl::TObject* Sender : {static_cast<vcl::TObject*>(nullptr), &Plain, static_cast<vcl::TObject*>(&Rig.Form),
                               static_cast<vcl::TObject*>(Rig.Button), static_cast<vcl::TObject*>(Rig.File)}) {
    vmFile::Pth = "untouched";
    Rig.File->RecordException(Sender);
    EXPECT_TRUE(Entries(Dir.Path()).empty());
    EXPECT_EQ(vmFile::Pth, "untouched");
  }
}

// Only a leading '/' makes a name absolute; drive letters, backslashes and subfolders
// all stay below the executable's folder.
TEST_F(RecorderTest, LogPathResolvesAgainstExecutableFolder) {
  fs::create_directory(BesideExe(Unique("sub")));
  struct {
    std::string FileName;
    vmFile::TvmFileType Type;
    std::string Expected;
    const char* FirstLine;
  } const Cases[] = {
      {Dir / "abs.log", ftText, Dir / "abs.log", "Date;"},
      {Dir / "abs.htm", ftHTML, Dir / "abs.htm", "<html>"},
      {Unique("C:\\Logs\\app") + ".log", ftText, BesideExe(Unique("C:\\Logs\\app") + ".log"), "Date;"},
      {Unique("\\\\server\\share\\app") + ".log", ftText, BesideExe(Unique("\\\\server\\share\\app") + ".log"), "Date;"},
      {Unique("sub") + "/app.htm", ftHTML, ExeDir() + Unique("sub") + "/app.htm", "<html>"},
      {Unique("plain") + ".txt", ftText, BesideExe(Unique("plain") + ".txt"), "Date;"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.FileName);
    Rig.File->SetFileName(C.FileName);
    Rig.File->SetFileType(C.Type);
    EXPECT_EQ(Rig.File->LogPath(), C.Expected);
    Rig.Raise("Disk full");
    EXPECT_EQ(vmFile::Pth, C.Expected);
    ASSERT_TRUE(Exists(C.Expected));
    EXPECT_TRUE(ReadBytes(C.Expected).starts_with(C.FirstLine));
  }
}

TEST_F(RecorderTest, RelativeNameInMissingFolderFailsAndCreatesNothing) {
  const std::string Missing = Unique("missing");
  BesideExe(Missing);
  Rig.File->SetFileName(Missing + "/app.log");
  for (auto Type : {ftText, ftHTML}) {
    Rig.File->SetFileType(Type);
    EXPECT_THROW(Rig.Raise("Disk full"), vcl::EInOutError);
    EXPECT_EQ(vmFile::Rec, nullptr);
  }
  // The lock file and the temporary file would both lie in that folder.
  EXPECT_FALSE(Exists(ExeDir() + Missing));
}

// The default names are the only files every test binary would share, so the one test
// that uses them keeps whatever was there before.
TEST_F(RecorderTest, DefaultNamesFollowFileTypeAndKeepTheirContent) {
  const std::string Txt = ExeDir() + "Quarvel.txt", Htm = ExeDir() + "Quarvel.htm";
  struct TKeep {
    std::string Path, Bytes;
    bool Had;
    explicit TKeep(std::string P) : Path(std::move(P)), Had(Exists(Path)) {
      if (Had) Bytes = ReadBytes(Path), fs::remove(Path);
    }
    ~TKeep() {
      std::error_code Ec;
      fs::remove(Path, Ec);
      if (Had) WriteBytes(Path, Bytes);
    }
  } KeepTxt(Txt), KeepHtm(Htm);

  // A recorder as constructed, with only Active set.
  vmFile::TVelmarFile& Fresh = *new vmFile::TVelmarFile(&Rig.Form);
  Fresh.SetActive(true);
  Rig.Hub->SetLogFile(&Fresh);
  EXPECT_EQ(Fresh.LogPath(), Txt);
  Rig.Raise("A");
  const std::string Header = "Date;Time;User;Application;Class;Component;Message;Remark;";
  EXPECT_EQ(ReadBytes(Txt), Crlf({Header, ";;;;;;;;"}));
  EXPECT_FALSE(Exists(Htm));

  SetFlags(Fresh, kMessage);
  Fresh.SetFileType(ftHTML);
  EXPECT_EQ(Fresh.LogPath(), Htm);
  Rig.Raise("B");
  const std::string Page = ReadBytes(Htm);
  EXPECT_EQ(CrlfLines(Page).size(), 16u);
  EXPECT_NE(Page.find("<td>B</td>"), std::string::npos);
  EXPECT_EQ(ReadBytes(Txt), Crlf({Header, ";;;;;;;;"}));

  Fresh.SetFileType(ftText);
  Rig.Raise("C");
  EXPECT_EQ(ReadBytes(Txt), Crlf({Header, ";;;;;;;;", ";;;;;;C;;"}));
  EXPECT_EQ(ReadBytes(Htm), Page);
}

TEST_F(RecorderTest, ChangedFileNameLeavesOldLogAsItWas) {
  SetFlags(*Rig.File, kMessage);
  Rig.File->SetFileName(Dir / "a.log");
  Rig.Raise("first");
  const std::string A = ReadBytes(Dir / "a.log");
  Rig.File->SetFileName(Dir / "b.log");
  Rig.Raise("second");
  EXPECT_EQ(ReadBytes(Dir / "a.log"), A);
  EXPECT_EQ(CrlfLines(ReadBytes(Dir / "b.log")).back(), ";;;;;;second;;");
  EXPECT_EQ(CrlfLines(A).back(), ";;;;;;first;;");
}

TEST_F(RecorderTest, RecIsReleasedAfterEveryRecording) {
  Rig.File->SetFileName(Dir / "log");
  Rig.Raise("fine");
  EXPECT_EQ(vmFile::Rec, nullptr);
  Rig.File->SetFileName(Dir / "missing/log");
  EXPECT_THROW(Rig.Raise("fails"), vcl::EInOutError);
  EXPECT_EQ(vmFile::Rec, nullptr);
}

TEST_F(RecorderTest, PthAndTmpHoldTheLatestRecording) {
  vmFile::TVelmarFile& Other = *new vmFile::TVelmarFile(&Rig.Form);
  Other.SetActive(true);
  Other.SetFileType(ftHTML);
  Other.SetFileName(Dir / "other.htm");
  SetFlags(Other, kMessage);
  SetFlags(*Rig.File, kMessage);
  Rig.File->SetFileName(Dir / "log.txt");

  Rig.Raise("to text");
  EXPECT_EQ(vmFile::Pth, Dir / "log.txt");
  EXPECT_EQ(vmFile::Tmp, ";;;;;;to text;;");

  Rig.Hub->SetLogFile(&Other);
  Rig.Raise("to html");
  EXPECT_EQ(vmFile::Pth, Dir / "other.htm");
  EXPECT_EQ(vmFile::Tmp, "<tr><td></td><td></td><td></td><td></td><td></td><td></td><td>to html</td><td></td></tr>");
  EXPECT_EQ(CrlfLines(ReadBytes(Dir / "other.htm")).at(10), vmFile::Tmp);
}

// Each recorder rereads what the other wrote, so nothing is lost and the order is the
// order of the calls.
TEST_F(RecorderTest, RecordersSharingOnePathAppendInCallOrder) {
  vmFile::TVelmarFile& Second = *new vmFile::TVelmarFile(&Rig.Form);
  for (vmFile::TVelmarFile* F : {Rig.File, &Second}) {
    F->SetActive(true);
    F->SetFileName(Dir / "shared.log");
    SetFlags(*F, kMessage);
  }
  Second.SetTextDelimiter(",");
  // The second recorder records inside the same dispatch, after the hub's own.
  Rig.Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception*) { Second.RecordException(Rig.Hub); });
  Rig.Raise("one");
  Rig.Raise("two");
  EXPECT_EQ(ReadBytes(Dir / "shared.log"),
            Crlf({"Date,Time,User,Application,Class,Component,Message,Remark,", ";;;;;;one;;", ",,,,,,one,,",
                  ";;;;;;two;;", ",,,,,,two,,"}));
}

}  // namespace
}  // namespace logtest
