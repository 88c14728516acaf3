// Faults of the log store found by using it as other users and setups would: a folder
// that takes no new file, a writer who does not own the log, a reader holding a lock,
// standard output as the log, a umask without write, a killed recording, and what the
// module state holds when a recording fails early.
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <functional>

#include "DiffRig.h"
#include "LogTestSupport.h"

namespace logtest {
namespace {

using logref::TRecording;

constexpr uid_t Nobody = 65534;
constexpr uid_t Owner = 4242;

// Only the message: the bytes then do not depend on who records.
const TRecording Text{.Flags = kMessage, .Message = "new"};

// Runs Body in a child process, as the user Uid when given; true when Body returned
// true there. A child that hangs is killed after a while, which counts as false.
bool InChild(const std::function<bool()>& Body, std::optional<uid_t> Uid = std::nullopt) {
  pid_t Pid = ::fork();
  if (Pid == 0) {
    ::alarm(20);
    bool Ok = false;
    try {
      if (Uid && (::setgroups(0, nullptr) != 0 || ::setgid(*Uid) != 0 || ::setuid(*Uid) != 0)) ::_exit(3);
      Ok = Body();
    } catch (...) {
    }
    ::_exit(Ok ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// Records R into Path with a rig of its own; true when it raised the platform's error.
bool Fails(const std::string& Path, const TRecording& R) {
  logref::TDiffRig Rig;
  return Rig.Record(Path, R).Threw;
}

// What the reference makes of Old with the recording R (only the message recorded).
std::string Expected(const std::optional<std::string>& Old, const TRecording& R) {
  logref::TValues Values;
  Values[6] = R.Message;
  return logref::Record(Old, {R.Html, R.Delimiter, R.Title, R.Background, R.TextColor}, Values).Bytes;
}

// A text log of Records lines of 80 bytes, as a recorder leaves it.
std::string BigLog(int Records) {
  std::string Bytes = "Date;Time;User;Application;Class;Component;Message;Remark;\r\n";
  for (int I = 0; I < Records; ++I) Bytes += ";;;;;;" + std::string(66, 'a' + I % 26) + ";;\r\n";
  return Bytes;
}

struct stat StatOf(const std::string& Path) {
  struct stat St {};
  ::stat(Path.c_str(), &St);
  return St;
}

class StoreFault : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    // Other users must reach into the test's folder.
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  }

  // A folder of its own, with the owner and mode given.
  std::string Folder(const char* Name, mode_t Mode, uid_t Uid = 0) {
    const std::string Path = Dir / Name;
    EXPECT_EQ(::mkdir(Path.c_str(), Mode), 0);
    EXPECT_EQ(::chmod(Path.c_str(), Mode), 0);
    EXPECT_EQ(::chown(Path.c_str(), Uid, Uid), 0);
    return Path;
  }
  void Put(const std::string& Path, const std::string& Bytes, uid_t Uid, mode_t Mode) {
    WriteBytes(Path, Bytes);
    ASSERT_EQ(::chown(Path.c_str(), Uid, Uid), 0);
    ASSERT_EQ(::chmod(Path.c_str(), Mode), 0);
  }

  TAppStateGuard Guard;
  TTempDir Dir;
};

// ---- a folder that takes no new file, and a write that fails midway

struct TFailedWriteCase {
  const char* Name;
  bool RecordedBefore;  // the log as this process left it: the in-place append fails
  friend void PrintTo(const TFailedWriteCase& C, std::ostream* Os) { *Os << C.Name; }
};

class FailedWriteInPlace : public StoreFault, public testing::WithParamInterface<TFailedWriteCase> {};

// The writer may write the log but not create files beside it, so the log is written
// where it stands; the file size limit makes the write fail midway. The old log stays
// whole: nothing was cut before the new content was safe, or it was put back.
TEST_P(FailedWriteInPlace, OldLogStaysWhole) {
  const std::string Log = Folder("shared", 0755) + "/app.log";
  Put(Log, BigLog(1500), 0, 0666);
  const bool Warm = GetParam().RecordedBefore;
  EXPECT_TRUE(InChild(
      [&] {
        if (Warm && Fails(Log, Text)) return false;
        const std::string Before = ReadBytes(Log);
        ::signal(SIGXFSZ, SIG_IGN);
        // Warm: room for part of the record; cold: for half the log.
        const rlim_t Limit = Warm ? Before.size() + 3 : Before.size() / 2;
        const rlimit Small{Limit, Limit};
        ::setrlimit(RLIMIT_FSIZE, &Small);
        return Fails(Log, Text) && ReadBytes(Log) == Before;
      },
      Nobody));
  const std::string After = ReadBytes(Log);
  EXPECT_EQ(CrlfLines(After).size(), Warm ? 1502u : 1501u);
  EXPECT_EQ(StatOf(Log).st_uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWriteInPlace,
                         testing::Values(TFailedWriteCase{"ColdLog", false}, TFailedWriteCase{"LogAsLeft", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a writer who is not the log's owner

struct TOtherWriterCase {
  const char* Name;
  mode_t FolderMode;
  bool HardLink;
  friend void PrintTo(const TOtherWriterCase& C, std::ostream* Os) { *Os << C.Name; }
};

class OtherWriter : public StoreFault, public testing::WithParamInterface<TOtherWriterCase> {};

// A writer the permission bits allow records, and the log keeps its owner, group,
// mode and links; a changed delimiter makes the recording rewrite the whole log.
TEST_P(OtherWriter, RecordsAndLogKeepsOwnerModeAndLinks) {
  const auto& C = GetParam();
  const std::string Folder_ = Folder("logs", C.FolderMode);
  const std::string Log = Folder_ + "/app.log", Link = Folder_ + "/same.log";
  Put(Log, BigLog(20000), Owner, 0666);
  if (C.HardLink) {
    ASSERT_EQ(::link(Log.c_str(), Link.c_str()), 0);
  }
  const std::string Before = ReadBytes(Log);
  const struct stat Old = StatOf(Log);
  TRecording R = Text;
  R.Delimiter = ",,";

  EXPECT_TRUE(InChild([&] { return !Fails(Log, R); }, Nobody));
  const std::string Want = Expected(Before, R);
  EXPECT_EQ(ReadBytes(Log), Want);
  const struct stat New = StatOf(Log);
  EXPECT_EQ(New.st_uid, Owner);
  EXPECT_EQ(New.st_gid, Owner);
  EXPECT_EQ(New.st_mode & 07777, 0666u);
  EXPECT_EQ(New.st_nlink, Old.st_nlink);
  if (C.HardLink) {
    EXPECT_EQ(ReadBytes(Link), Want);
  }
  EXPECT_EQ(Entries(Folder_).size(), C.HardLink ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherWriter,
                         testing::Values(TOtherWriterCase{"PlainFolder", 0777, false},
                                         TOtherWriterCase{"StickyFolder", 01777, false},
                                         TOtherWriterCase{"HardLinkedLog", 0777, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Root may keep the owner, but a second name must still see the new content.
TEST_F(StoreFault, HardLinkedLogKeepsLinkWhenRootRecords) {
  const std::string Log = Dir / "app.log", Link = Dir / "same.log";
  Put(Log, BigLog(20000), Owner, 0640);
  ASSERT_EQ(::link(Log.c_str(), Link.c_str()), 0);
  const std::string Before = ReadBytes(Log);
  TRecording R = Text;
  R.Delimiter = "|";
  EXPECT_FALSE(Fails(Log, R));
  EXPECT_EQ(ReadBytes(Link), Expected(Before, R));
  EXPECT_EQ(StatOf(Log).st_nlink, 2u);
  EXPECT_EQ(StatOf(Log).st_uid, Owner);
}

// ---- the log's protection across a replacement

// An extended attribute of the file at Path; empty when it has none.
std::string Attribute(const std::string& Path, const char* Name) {
  char Buf[4096];
  const ssize_t N = ::getxattr(Path.c_str(), Name, Buf, sizeof Buf);
  return N > 0 ? std::string(Buf, static_cast<std::size_t>(N)) : std::string();
}

// A log whose access list lets another user write, with an attribute of its own: a
// recording that replaces it (every old record moves) keeps both, so that user still
// records, and the mode (whose group bits are the access list's mask) stays.
TEST_F(StoreFault, ReplacedLogKeepsAccessListAndAttributes) {
  if (std::system("command -v setfacl >/dev/null") != 0)
    GTEST_SKIP() << "setfacl is missing (scripts/deps.sh test installs it)";
  const std::string Log = Dir / "app.log";
  Put(Log, BigLog(20000), Owner, 0640);
  ASSERT_EQ(std::system(("setfacl -m u:" + std::to_string(Nobody) + ":rw '" + Log + "'").c_str()), 0);
  ASSERT_EQ(::setxattr(Log.c_str(), "user.origin", "ledger", 6, 0), 0);
  const std::string Acl = Attribute(Log, "system.posix_acl_access");
  ASSERT_FALSE(Acl.empty());
  const mode_t Mode = StatOf(Log).st_mode & 07777;
  const std::string Before = ReadBytes(Log);
  TRecording R = Text;
  R.Delimiter = ",,";

  EXPECT_FALSE(Fails(Log, R));
  EXPECT_EQ(ReadBytes(Log), Expected(Before, R));
  EXPECT_EQ(Attribute(Log, "system.posix_acl_access"), Acl);
  EXPECT_EQ(Attribute(Log, "user.origin"), "ledger");
  EXPECT_EQ(StatOf(Log).st_mode & 07777, Mode);
  EXPECT_EQ(StatOf(Log).st_uid, Owner);
  EXPECT_TRUE(InChild([&] { return !Fails(Log, Text); }, Nobody));
  EXPECT_EQ(CrlfLines(ReadBytes(Log)).size(), 20003u);
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"app.log"});
}

// ---- a reader holding a lock

// Someone who may only read the log holds a shared lock for as long as they like; the
// recording gives up after its bounded wait with an error and leaves the log alone.
TEST_F(StoreFault, ReaderHoldingLockFailsRecordingInsteadOfStalling) {
  const std::string Log = Dir / "app.log";
  WriteBytes(Log, BigLog(3));
  int Reader = ::open(Log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Reader, 0);
  ASSERT_EQ(::flock(Reader, LOCK_SH), 0);
  EXPECT_TRUE(InChild([&] {
    logref::TDiffRig Rig;
    const logref::TOutcome Out = Rig.Record(Log, Text);
    return Out.Threw && Out.Error.find("Cannot lock file") != std::string::npos && *Out.Actual == BigLog(3);
  }));
  ::close(Reader);
  EXPECT_FALSE(Fails(Log, Text));
}

// ---- standard output as the log

// A pipe behind /dev/stdout is written to; it has no name to open by.
TEST_F(StoreFault, StandardOutputPipeGetsEachRecording) {
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  EXPECT_TRUE(InChild([&] {
    ::dup2(Pipe[1], 1);
    return !Fails("/dev/stdout", Text) && !Fails("/proc/self/fd/1", Text);
  }));
  ::close(Pipe[1]);
  char Buf[4096];
  ssize_t N = ::read(Pipe[0], Buf, sizeof Buf);
  ::close(Pipe[0]);
  const std::string One = Expected(std::nullopt, Text);
  EXPECT_EQ(std::string(Buf, N > 0 ? static_cast<std::size_t>(N) : 0), One + One);
}

// A standard output redirected to a file stays that file: what the process writes to
// it after the recordings lands after them.
TEST_F(StoreFault, RedirectedStandardOutputIsNotReplaced) {
  const std::string Out = Dir / "out.txt";
  EXPECT_TRUE(InChild([&] {
    int Fd = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ::dup2(Fd, 1);
    bool Ok = !Fails("/dev/stdout", Text) && !Fails("/proc/self/fd/1", Text);
    return ::write(1, "after\n", 6) == 6 && Ok;
  }));
  EXPECT_EQ(ReadBytes(Out), Expected(Expected(std::nullopt, Text), Text) + "after\n");
}

// ---- a umask that grants no write

class NoWriteUmask : public StoreFault, public testing::WithParamInterface<mode_t> {};

// The platform's own line list creates such a log and writes it; so does the recorder.
TEST_P(NoWriteUmask, NewLogIsCreated) {
  const std::string Log = Dir / "app.log";
  const mode_t Old = ::umask(GetParam());
  const bool Failed = Fails(Log, Text);
  ::umask(Old);
  EXPECT_FALSE(Failed);
  EXPECT_EQ(ReadBytes(Log), Expected(std::nullopt, Text));
  EXPECT_EQ(StatOf(Log).st_mode & 07777, 0666u & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masks, NoWriteUmask, testing::Values(0222, 0277),
                         [](const auto& Info) { return Info.param == 0222 ? "Umask0222" : "Umask0277"; });

// ---- a killed recording

// A recording killed while it copies a big log leaves no file of its own behind (or
// the next recording removes it), and the log is well-formed for the next one.
TEST_F(StoreFault, KilledRecordingLeavesNoTemporaryFile) {
  const std::string Log = Dir / "app.log";
  WriteBytes(Log, BigLog(400000));
  TRecording R = Text;
  R.Delimiter = "::";  // every byte after the header moves: the whole log is copied
  pid_t Pid = ::fork();
  if (Pid == 0) {
    Fails(Log, R);
    ::_exit(0);
  }
  bool Killed = false;
  for (int Status = 0; ::waitpid(Pid, &Status, WNOHANG) == 0;) {
    if (Entries(Dir.Path()).size() > 1) {
      ::kill(Pid, SIGKILL);
      Killed = true;
    }
    ::usleep(200);
  }
  ::waitpid(Pid, nullptr, 0);
  const std::string Before = ReadBytes(Log);
  logref::TDiffRig Rig;
  const logref::TOutcome Out = Rig.Record(Log, Text);
  EXPECT_EQ(Out.Actual, Out.Expected);
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"app.log"}) << (Killed ? "killed" : "not killed");
  EXPECT_TRUE(Before == BigLog(400000) || Before == Expected(BigLog(400000), R));
}

// ---- what Pth and Tmp hold after a recording that failed before it could write

TEST_F(StoreFault, FailedRecordingLeavesPathAndLineBuilt) {
  const std::string Log = Dir / "missing/app.log";
  struct {
    TRecording R;
    const char* Tmp;
  } const Cases[] = {
      {Text, ";;;;;;new;;"},
      {{.Html = true, .Flags = kMessage, .Message = "a<b"},
       "<tr><td></td><td></td><td></td><td></td><td></td><td></td><td>a&lt;b</td><td></td></tr>"},
  };
  for (const auto& C : Cases) {
    vmFile::Pth = vmFile::Tmp = "stale";
    logref::TDiffRig Rig;
    const logref::TOutcome Out = Rig.Record(Log, C.R);
    EXPECT_TRUE(Out.Threw);
    EXPECT_EQ(vmFile::Pth, Log);
    EXPECT_EQ(vmFile::Tmp, C.Tmp);
    EXPECT_EQ(vmFile::Rec, nullptr);
  }
}

}  // namespace
}  // namespace logtest
