// The two wire formats and the spool, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "JournalSupport.h"
#include "journal/JournalEntry.h"
#include "journal/JournalFormat.h"
#include "journal/JournalSpool.h"
#include "vcl/core/Freeze.h"
#include "support/TempFiles.h"

namespace journaltest {
namespace {

using vmJournal::TJournalEntry;

struct TValueCase {
  const char* Name;
  std::string Value;
  bool BinaryForm;
};

class NativeValue : public ::testing::TestWithParam<TValueCase> {};

TEST_P(NativeValue, IsWrittenInItsFormAndReadBackWhole) {
  TJournalEntry Entry;
  Entry.Add("MESSAGE", "before");
  Entry.Add("QUARVEL_MESSAGE", GetParam().Value);
  Entry.Add("PRIORITY", "3");
  std::string Bytes = vmJournal::FormatNative(Entry);
  std::string Length;
  for (int I = 0; I < 8; ++I) Length += static_cast<char>((GetParam().Value.size() >> (8 * I)) & 0xff);
  std::string Expected = "MESSAGE=before\n" +
                         (GetParam().BinaryForm ? "QUARVEL_MESSAGE\n" + Length + GetParam().Value
                                                : "QUARVEL_MESSAGE=" + GetParam().Value) +
                         "\nPRIORITY=3\n";
  EXPECT_EQ(Bytes, Expected);
  auto Back = vmJournal::ParseNative(Bytes);
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->Fields, Entry.Fields);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NativeValue,
    ::testing::Values(TValueCase{"Plain", "Boom", false}, TValueCase{"Empty", "", false},
                      TValueCase{"WithEqualsSign", "a=b", false},
                      TValueCase{"WithLineBreak", "first line\nsecond line", true},
                      TValueCase{"EndingInLineBreak", "line\n", true},
                      TValueCase{"WithNulAndLineBreak", std::string("a\0b\nc", 5), true},
                      TValueCase{"Utf8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(NativeFormat, CutBytesAreRefused) {
  TJournalEntry Entry;
  Entry.Add("QUARVEL_STACK", "frame 1\nframe 2");
  std::string Bytes = vmJournal::FormatNative(Entry);
  for (std::size_t Cut = 1; Cut < Bytes.size(); ++Cut)
    EXPECT_FALSE(vmJournal::ParseNative(Bytes.substr(0, Cut))) << Cut;
}

TEST(SyslogFormat, HeaderStructuredDataAndMessage) {
  TJournalEntry Entry;
  Entry.Add("MESSAGE", "Boom \"x\"");
  Entry.Add("PRIORITY", "3");
  Entry.Add("SYSLOG_FACILITY", "1");
  Entry.Add("SYSLOG_IDENTIFIER", "my app");
  Entry.Add("SYSLOG_PID", "42");
  Entry.Add("SYSLOG_TIMESTAMP", "2026-12-12T10:00:00.000001Z");
  Entry.Add("QUARVEL_MESSAGE", "Boom \"x\" [1] \\ end");
  Entry.Add("QUARVEL_STACK", "#0 f()\n#1 g()");
  std::string Bytes = vmJournal::FormatSyslog(Entry, "desk-1");
  EXPECT_EQ(Bytes,
            "<11>1 2026-12-12T10:00:00.000001Z desk-1 myapp 42 exception [quarvel@32473 "
            "MESSAGE=\"Boom \\\"x\\\" [1\\] \\\\ end\" STACK=\"#0 f()\n#1 g()\"] \xEF\xBB\xBF"
            "Boom \"x\"");
  auto M = ParseSyslog(Bytes);
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Params["MESSAGE"], "Boom \"x\" [1] \\ end");
  EXPECT_EQ(M->Params["STACK"], "#0 f()\n#1 g()");
}

TEST(SyslogFormat, EmptyHeaderFieldsAreNil) {
  TJournalEntry Entry;
  Entry.Add("PRIORITY", "3");
  EXPECT_EQ(vmJournal::FormatSyslog(Entry, ""), "<11>1 - - - - exception [quarvel@32473] \xEF\xBB\xBF");
}

TEST(GroupingKey, FollowsClassComponentTypeAndTopFramesOnly) {
  using vmJournal::GroupingKey;
  std::string Key = GroupingKey("TButton", "Button1", "vcl::Exception", "");
  EXPECT_EQ(Key.size(), 16u);
  EXPECT_EQ(Key, GroupingKey("TButton", "Button1", "vcl::Exception", ""));
  EXPECT_NE(Key, GroupingKey("TButton", "Button2", "vcl::Exception", ""));
  EXPECT_NE(Key, GroupingKey("TButton", "Button1", "vcl::EConvertError", ""));
  // Parts do not run into each other.
  EXPECT_NE(GroupingKey("AB", "C", "", ""), GroupingKey("A", "BC", "", ""));
  std::string Top = "#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n";
  EXPECT_NE(GroupingKey("T", "C", "E", Top), GroupingKey("T", "C", "E", "#0 a\n#1 x\n#2 c\n#3 d\n#4 e\n"));
  EXPECT_EQ(GroupingKey("T", "C", "E", Top + "#5 main"), GroupingKey("T", "C", "E", Top + "#5 other"));
}

// Every freeze is one fault wherever it stood and however long it lasted; the entry that
// says the application answers again groups apart from it, and an exception of the
// application's own is no freeze's.
TEST(GroupingKey, FreezesGroupByKindNeverByFramesOrDuration) {
  using vmJournal::FreezeGroupingKey;
  const vcl::EFreeze Here("The application has not responded for 1 s\n#0 app+0x10", "#0 app+0x10");
  const vcl::EFreeze There("The application has not responded for 7 s\n#0 lib.so+0x99\n#1 app+0x20",
                           "#0 lib.so+0x99\n#1 app+0x20");
  const vcl::EFreezeEnded Again("Responding again after 3.1 s"), Later("Responding again after 9.0 s");
  const std::string Key = FreezeGroupingKey(&Here);
  EXPECT_EQ(Key.size(), 16u);
  EXPECT_EQ(Key, FreezeGroupingKey(&There));
  EXPECT_EQ(FreezeGroupingKey(&Again), FreezeGroupingKey(&Later));
  EXPECT_NE(Key, FreezeGroupingKey(&Again));
  EXPECT_NE(Key, vmJournal::GroupingKey("Freeze", "", "vcl::Exception", ""));
  const vcl::Exception Own("The application has not responded for 1 s");
  EXPECT_EQ(FreezeGroupingKey(&Own), "");
  EXPECT_EQ(FreezeGroupingKey(nullptr), "");
}

TEST(Spool, KeepsOrderSendsUntilRefusedAndGoesWhenEmpty) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  for (int I = 0; I < 5; ++I) {
    TJournalEntry E;
    E.Add("MESSAGE", "entry " + std::to_string(I) + "\nline");
    ASSERT_TRUE(vmJournal::SpoolAppend(Path, E));
  }
  EXPECT_EQ(vmJournal::SpoolCount(Path), 5);
  std::vector<std::string> Sent;
  auto Send = [&](const TJournalEntry& E) {
    if (Sent.size() == 2) return false;
    Sent.push_back(E.Value("MESSAGE"));
    return true;
  };
  EXPECT_EQ(vmJournal::SpoolFlush(Path, Send), 2);
  EXPECT_EQ(vmJournal::SpoolCount(Path), 3);
  Sent.clear();
  EXPECT_EQ(vmJournal::SpoolFlush(Path, [&](const TJournalEntry& E) {
              Sent.push_back(E.Value("MESSAGE"));
              return true;
            }),
            3);
  EXPECT_EQ(Sent, (std::vector<std::string>{"entry 2\nline", "entry 3\nline", "entry 4\nline"}));
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST(Spool, RecordCutShortByACrashIsDroppedTheRestKept) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  TJournalEntry E;
  E.Add("MESSAGE", "whole");
  ASSERT_TRUE(vmJournal::SpoolAppend(Path, E));
  std::string Bytes = quarvel_test::ReadBytes(Path);
  quarvel_test::WriteBytes(Path, Bytes + Bytes.substr(0, Bytes.size() - 3));
  std::vector<std::string> Sent;
  vmJournal::SpoolFlush(Path, [&](const TJournalEntry& X) {
    Sent.push_back(X.Value("MESSAGE"));
    return true;
  });
  EXPECT_EQ(Sent, std::vector<std::string>{"whole"});
}

TEST(Spool, IsBoundedAndRefusesBeyondItsLimit) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  TJournalEntry E;
  E.Add("MESSAGE", std::string(64 * 1024, 'm'));
  int Kept = 0;
  while (vmJournal::SpoolAppend(Path, E)) ++Kept;
  EXPECT_EQ(Kept, static_cast<int>(vmJournal::SpoolLimit / (64 * 1024 + 8 + 9)));
  EXPECT_LE(std::filesystem::file_size(Path), static_cast<std::uintmax_t>(vmJournal::SpoolLimit));
  EXPECT_EQ(vmJournal::SpoolCount(Path), Kept);
}

// ---- what another user of a shared folder may plant at the spool's name

// Runs Body in a child process with a bound on its time; true when it returned true.
bool Bounded(const std::function<bool()>& Body) {
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::alarm(5);
    bool Ok = false;
    try {
      Ok = Body();
    } catch (...) {
    }
    ::_exit(Ok ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

struct TPlanted {
  const char* Name;
  bool NeedsRoot;
  // Puts it at Path; Target is a file of the user's elsewhere.
  std::function<void(const std::string& Path, const std::string& Target)> Plant;
  friend void PrintTo(const TPlanted& P, std::ostream* Os) { *Os << P.Name; }
};

class PlantedSpool : public ::testing::TestWithParam<TPlanted> {};

// Nothing is written to it, read from it or sent from it, nothing waits on it, and the
// append's error names it.
TEST_P(PlantedSpool, IsLeftAlone) {
  if (GetParam().NeedsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool", Target = Dir / "profile";
  quarvel_test::WriteBytes(Target, "export PATH\n");
  GetParam().Plant(Path, Target);
  struct stat Before {};
  ASSERT_EQ(::lstat(Path.c_str(), &Before), 0);
  TJournalEntry E;
  E.Add("MESSAGE", "secret");

  EXPECT_TRUE(Bounded([&] {
    try {
      vmJournal::SpoolAppend(Path, E);
    } catch (const vcl::Exception& X) {
      return X.Message().find(Path) != std::string::npos;
    }
    return false;
  }));
  EXPECT_TRUE(Bounded([&] {
    bool Called = false;
    const int Sent = vmJournal::SpoolFlush(Path, [&](const TJournalEntry&) { return Called = true; });
    return Sent == 0 && !Called && vmJournal::SpoolCount(Path) == 0;
  }));
  struct stat After {};
  ASSERT_EQ(::lstat(Path.c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(After.st_size, Before.st_size);
  EXPECT_EQ(After.st_mode, Before.st_mode);
  EXPECT_EQ(quarvel_test::ReadBytes(Target), "export PATH\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedSpool,
    ::testing::Values(
        TPlanted{"Pipe", false, [](const std::string& P, const std::string&) { ::mkfifo(P.c_str(), 0666); }},
        TPlanted{"Link", false,
                 [](const std::string& P, const std::string& T) { ASSERT_EQ(::symlink(T.c_str(), P.c_str()), 0); }},
        TPlanted{"Folder", false, [](const std::string& P, const std::string&) { ::mkdir(P.c_str(), 0777); }},
        TPlanted{"FileOthersMayWrite", false,
                 [](const std::string& P, const std::string&) {
                   quarvel_test::WriteBytes(P, "");
                   ::chmod(P.c_str(), 0666);
                 }},
        TPlanted{"AnotherUsersFile", true,
                 [](const std::string& P, const std::string&) {
                   quarvel_test::WriteBytes(P, "");
                   ASSERT_EQ(::chown(P.c_str(), 65534, 65534), 0);
                   ::chmod(P.c_str(), 0644);
                 }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TFolderCase {
  const char* Name;
  mode_t Mode;
  bool Beside;  // the spool stays in the log's folder
  friend void PrintTo(const TFolderCase& C, std::ostream* Os) { *Os << C.Name; }
};

class SpoolPlace : public ::testing::TestWithParam<TFolderCase> {};

// Beside the log only in a folder nobody else may create names in; else in the user's
// state folder, which only the user may enter.
TEST_P(SpoolPlace, IsAFolderOfTheUsersAlone) {
  quarvel_test::TTempDir Dir;
  const std::string Logs = Dir / "logs", State = Dir / "state";
  ASSERT_EQ(::mkdir(Logs.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(Logs.c_str(), GetParam().Mode), 0);
  const char* Was = std::getenv("XDG_STATE_HOME");
  const std::string Saved = Was ? Was : "";
  ::setenv("XDG_STATE_HOME", State.c_str(), 1);
  const std::string Folder = vmJournal::SpoolFolder(Logs + "/");
  if (Was) ::setenv("XDG_STATE_HOME", Saved.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");

  EXPECT_EQ(Folder, GetParam().Beside ? Logs + "/" : State + "/quarvel/");
  struct stat St {};
  ASSERT_EQ(::stat(Folder.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, ::geteuid());
  if (!GetParam().Beside) {
    EXPECT_EQ(St.st_mode & 07777, 0700u);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, SpoolPlace,
                         ::testing::Values(TFolderCase{"Own", 0755, true}, TFolderCase{"Sticky", 01777, false},
                                           TFolderCase{"GroupWritable", 0775, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace journaltest
