// A log in a folder shared with another user, a sticky one (1777) and a group-writable
// one (0775): that user plants things beside the log or at its name, and a recording
// killed midway leaves its journal for logrotate, hard links and inode reuse to meet.
// The victim's log stays whole, nothing outside it changes, nothing hangs, and where
// the recording cannot go on its error names what stopped it.
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "DiffRig.h"
#include "LogTestSupport.h"
#include "logfile/LogFile.h"
#include "logfile/LogIo.h"
#include "logfile/LogUndo.h"

namespace logtest {
namespace {

using logref::TRecording;

constexpr uid_t Victim = 4242;
constexpr uid_t Attacker = 65534;
constexpr gid_t SharedGroup = 4343;

// Only the message: the bytes then do not depend on who records.
const TRecording Text{.Flags = kMessage, .Message = "new"};

// Runs Body in a child process as Uid, whose primary group is Uid and who also belongs
// to the shared group; true when Body returned true there. A child that hangs is
// killed after 10 s, which counts as false.
bool As(uid_t Uid, const std::function<bool()>& Body) {
  pid_t Pid = ::fork();
  if (Pid == 0) {
    ::alarm(10);
    bool Ok = false;
    try {
      const gid_t Groups[] = {SharedGroup};
      if (::setgroups(1, Groups) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0) ::_exit(3);
      Ok = Body();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "child: %s\n", E.what());
    }
    ::_exit(Ok ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

struct TResult {
  bool Threw;
  std::string Error;
};

// Records R into Log as Uid.
TResult RecordAs(uid_t Uid, const std::string& Log, const TRecording& R) {
  // The outcome comes back through a pipe: the child has its own memory.
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {true, "pipe"};
  const bool Ok = As(Uid, [&] {
    logref::TDiffRig Rig;
    const logref::TOutcome Out = Rig.Record(Log, R);
    const std::string Said = (Out.Threw ? "E" : "K") + Out.Error;
    return ::write(Pipe[1], Said.data(), Said.size()) == static_cast<ssize_t>(Said.size());
  });
  ::close(Pipe[1]);
  char Buf[4096];
  const ssize_t N = ::read(Pipe[0], Buf, sizeof Buf);
  ::close(Pipe[0]);
  if (!Ok || N <= 0) return {true, "the recording hung or died"};
  return {Buf[0] == 'E', std::string(Buf + 1, static_cast<std::size_t>(N - 1))};
}

std::string Expected(const std::optional<std::string>& Old, const TRecording& R) {
  logref::TValues Values;
  Values[6] = R.Message;
  return logref::Record(Old, {R.Html, R.Delimiter, R.Title, R.Background, R.TextColor}, Values).Bytes;
}

std::string SomeLog(int Records) {
  std::string Bytes = "Date;Time;User;Application;Class;Component;Message;Remark;\r\n";
  for (int I = 0; I < Records; ++I) Bytes += ";;;;;;" + std::string(66, 'a' + I % 26) + ";;\r\n";
  return Bytes;
}

struct stat LstatOf(const std::string& Path) {
  struct stat St {};
  ::lstat(Path.c_str(), &St);
  return St;
}

std::string JournalOf(const std::string& Log) { return vmFile::JournalName(Log, LstatOf(Log)); }

struct TFolderKind {
  const char* Name;
  mode_t Mode;
  gid_t Group;
  friend void PrintTo(const TFolderKind& K, std::ostream* Os) { *Os << K.Name; }
};

const TFolderKind Sticky{"Sticky", 01777, 0};
const TFolderKind GroupWritable{"GroupWritable", 0775, SharedGroup};

class SharedFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    // The victim's home: only the victim writes there.
    Home = Dir / "home";
    ASSERT_EQ(::mkdir(Home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(Home.c_str(), Victim, Victim), 0);
    Profile = Home + "/.profile";
    ASSERT_TRUE(As(Victim, [&] { return WriteBytes(Profile, "export PATH\n"), true; }));
  }

  std::string MakeFolder(const TFolderKind& Kind) {
    const std::string Path = Dir / "logs";
    EXPECT_EQ(::mkdir(Path.c_str(), 0700), 0);
    EXPECT_EQ(::chown(Path.c_str(), 0, Kind.Group), 0);
    EXPECT_EQ(::chmod(Path.c_str(), Kind.Mode), 0);
    return Path;
  }

  // The victim's log of some records, as the victim made it.
  std::string VictimLog(const std::string& Folder, const std::string& Name = "app.log", mode_t Mode = 0644) {
    const std::string Log = Folder + "/" + Name;
    EXPECT_TRUE(As(Victim, [&] { return WriteBytes(Log, SomeLog(200)), ::chmod(Log.c_str(), Mode) == 0; }));
    return Log;
  }

  TAppStateGuard Guard;
  TTempDir Dir;
  std::string Home, Profile;
};

// ---- what the other user plants

struct TScene {
  std::string Folder, Log, Home, Profile;
};

enum TWhere { atJournal, atOldJournal, atLog };

struct TAttack {
  const char* Name;
  TWhere Where;
  uid_t By;  // who plants it
  // Plants the attack at At.
  std::function<void(const std::string& At, const TScene&)> Plant;
  friend void PrintTo(const TAttack& A, std::ostream* Os) { *Os << A.Name; }
};

const TAttack Attacks[] = {
    {"ForgedJournal", atJournal, Attacker,
     [](const std::string& At, const TScene&) {
       WriteBytes(At, std::string("QVUNDO02") + std::string(200, '\0') + "forged;;;;;;root;;\r\n");
       ::chmod(At.c_str(), 0600);
     }},
    {"JournalOfTheEarlierVersion", atOldJournal, Attacker,
     [](const std::string& At, const TScene&) { WriteBytes(At, std::string("QVUNDO01") + std::string(64, '\0')); }},
    {"PipeAtTheJournal", atJournal, Attacker, [](const std::string& At, const TScene&) { ::mkfifo(At.c_str(), 0666); }},
    {"LinkAtTheJournal", atJournal, Attacker,
     [](const std::string& At, const TScene& S) { ::symlink(S.Profile.c_str(), At.c_str()); }},
    {"FolderAtTheJournal", atJournal, Attacker, [](const std::string& At, const TScene&) { ::mkdir(At.c_str(), 0777); }},
    // The victim's own journal, but one that anybody of the group may have written.
    {"JournalTheGroupMayWrite", atJournal, Victim,
     [](const std::string& At, const TScene&) {
       WriteBytes(At, std::string("QVUNDO02") + std::string(200, '\0'));
       ::chmod(At.c_str(), 0666);
     }},
    {"LinkAtTheLog", atLog, Attacker,
     [](const std::string& At, const TScene& S) { ::symlink(S.Profile.c_str(), At.c_str()); }},
    {"DanglingLinkAtTheLog", atLog, Attacker,
     [](const std::string& At, const TScene& S) { ::symlink((S.Home + "/.bashrc").c_str(), At.c_str()); }},
};

class PlantedFile : public SharedFolder,
                    public testing::WithParamInterface<std::tuple<TFolderKind, TAttack>> {};

// The recording stops with an error naming what was planted; the log, the planted
// thing and the victim's other files are as they were.
TEST_P(PlantedFile, IsLeftAloneAndTheLogUntouched) {
  const TFolderKind& Kind = std::get<0>(GetParam());
  const TAttack& Attack = std::get<1>(GetParam());
  const std::string Folder = MakeFolder(Kind);
  const std::string Log = Attack.Where == atLog ? Folder + "/app.log" : VictimLog(Folder);
  const std::string At = Attack.Where == atLog       ? Log
                         : Attack.Where == atJournal ? JournalOf(Log)
                                                     : Folder + "/.app.log.quarvel-undo";
  ASSERT_TRUE(As(Attack.By, [&] { return Attack.Plant(At, {Folder, Log, Home, Profile}), Exists(At); }));
  const std::optional<std::string> Before = logref::ReadIfAny(Log);
  const struct stat Planted = LstatOf(At);
  const std::vector<std::string> Listed = Entries(Folder);

  const TResult Out = RecordAs(Victim, Log, Text);

  EXPECT_TRUE(Out.Threw) << "recorded through what was planted";
  EXPECT_NE(Out.Error.find("\"" + At + "\""), std::string::npos) << Out.Error;
  EXPECT_EQ(logref::ReadIfAny(Log), Before);
  EXPECT_EQ(LstatOf(At).st_ino, Planted.st_ino);
  EXPECT_EQ(LstatOf(At).st_mode, Planted.st_mode);
  EXPECT_EQ(LstatOf(At).st_size, Planted.st_size);
  EXPECT_EQ(Entries(Folder), Listed);
  EXPECT_EQ(ReadBytes(Profile), "export PATH\n");
  EXPECT_EQ(Entries(Home), std::vector<std::string>{".profile"});
}

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedFile, testing::Combine(testing::Values(Sticky, GroupWritable),
                                                                  testing::ValuesIn(Attacks)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_" + std::get<1>(Info.param).Name;
                         });

// The recording user's own link at the log's name is followed, in either folder.
TEST_F(SharedFolder, OwnLinkAtTheLogIsFollowed) {
  for (const TFolderKind& Kind : {Sticky, GroupWritable}) {
    SCOPED_TRACE(Kind.Name);
    const std::string Folder = MakeFolder(Kind);
    const std::string Log = Folder + "/app.log";
    ASSERT_TRUE(As(Victim, [&] { return ::symlink(Profile.c_str(), Log.c_str()) == 0; }));
    const std::string Before = ReadBytes(Profile);
    const TResult Out = RecordAs(Victim, Log, Text);
    EXPECT_FALSE(Out.Threw) << Out.Error;
    EXPECT_EQ(ReadBytes(Profile), Expected(Before, Text));
    std::filesystem::remove_all(Folder);
    WriteBytes(Profile, "export PATH\n");
  }
}

// ---- what a killed recording leaves, and what happens to the log after the kill

// A recording of the victim killed after its journal was on the disk and part of the
// log overwritten: the in-place path's state at a kill.
void KillMidway(const std::string& Log) {
  ASSERT_TRUE(As(Victim, [&] {
    vmFile::TLogFile File(Log);
    constexpr off_t HeadSize = 60, From = HeadSize + 10 * 76;
    vmFile::TUndo Undo(File, File.KernelName(), From, HeadSize, File.Stat().st_size, true);
    vmFile::WriteAt(File.Fd(), From, std::string(100, 'X'));
    vmFile::Sync(File.Fd());
    return Undo.Journaled();
  }));
}

struct TAfterKill {
  const char* Name;
  bool ThroughLink;  // the next recording goes through a second name of the log
  // What the victim does to the log between the kill and the next recording.
  std::function<void(const std::string& Log)> Then;
  // What the log then holds for the recording; none: the old log, the journal replayed.
  std::optional<std::string> Holds;
  friend void PrintTo(const TAfterKill& C, std::ostream* Os) { *Os << C.Name; }
};

const TAfterKill AfterKills[] = {
    {"NothingElse", false, [](const std::string&) {}, std::nullopt},
    {"RecordedThroughASecondHardLink", true,
     [](const std::string& Log) { ::link(Log.c_str(), (Log + ".link").c_str()); }, std::nullopt},
    // logrotate's copytruncate: the content goes to a copy, the log is cut to nothing.
    {"CopyTruncated", false,
     [](const std::string& Log) {
       WriteBytes(Log + ".1", ReadBytes(Log));
       ::truncate(Log.c_str(), 0);
     },
     std::string()},
    {"RewrittenInPlace", false,
     [](const std::string& Log) {
       const int Fd = ::open(Log.c_str(), O_WRONLY | O_TRUNC);
       const std::string Fresh = SomeLog(3);
       if (::write(Fd, Fresh.data(), Fresh.size()) < 0) ::_exit(1);
       ::close(Fd);
     },
     SomeLog(3)},
    {"InodeReusedByAnotherLog", false,
     [](const std::string& Log) {
       const ino_t Old = LstatOf(Log).st_ino;
       ::unlink(Log.c_str());
       // A new file that gets the freed inode, as ext4 hands it out again soon.
       for (int Try = 0; Try < 200; ++Try) {
         WriteBytes(Log, SomeLog(5));
         if (LstatOf(Log).st_ino == Old) return;
         ::rename(Log.c_str(), (Log + ".other" + std::to_string(Try)).c_str());
       }
     },
     SomeLog(5)},
};

class KilledRecording : public SharedFolder, public testing::WithParamInterface<TAfterKill> {};

// The journal is replayed only into the log it was made for, as the kill left it: the
// old records come back whatever name the next recording goes through, and a log cut,
// rewritten or replaced since keeps what it holds now.
TEST_P(KilledRecording, JournalIsReplayedOnlyIntoTheLogAsTheKillLeftIt) {
  const TAfterKill& C = GetParam();
  const std::string Folder = MakeFolder(Sticky);
  const std::string Log = VictimLog(Folder);
  const std::string Before = ReadBytes(Log);
  KillMidway(Log);
  const std::string Journal = JournalOf(Log);
  ASSERT_TRUE(Exists(Journal));
  ASSERT_NE(ReadBytes(Log), Before);

  ASSERT_TRUE(As(Victim, [&] { return C.Then(Log), true; }));
  if (JournalOf(Log) != Journal) GTEST_SKIP() << "the file system gave the new log another inode";
  const std::string Through = C.ThroughLink ? Log + ".link" : Log;

  const TResult Out = RecordAs(Victim, Through, Text);
  EXPECT_FALSE(Out.Threw) << Out.Error;
  const std::string Want = Expected(C.Holds ? *C.Holds : Before, Text);
  EXPECT_EQ(ReadBytes(Log), Want);
  EXPECT_FALSE(Exists(Journal));
  // The first name, recorded through next, keeps that record.
  const TResult Again = RecordAs(Victim, Log, Text);
  EXPECT_FALSE(Again.Threw) << Again.Error;
  EXPECT_EQ(ReadBytes(Through), Expected(Want, Text));
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledRecording, testing::ValuesIn(AfterKills),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The journal of a log readable by its group only is readable by that group only, not
// by the recorder's own group.
TEST_F(SharedFolder, JournalTakesTheLogsGroupAndMode) {
  const std::string Folder = MakeFolder(GroupWritable);
  const std::string Log = VictimLog(Folder, "app.log", 0640);
  ASSERT_EQ(::chown(Log.c_str(), Victim, SharedGroup), 0);
  KillMidway(Log);
  const struct stat J = LstatOf(JournalOf(Log));
  EXPECT_EQ(J.st_gid, SharedGroup);
  EXPECT_EQ(J.st_mode & 07777, 0640u);
  EXPECT_EQ(J.st_uid, Victim);
}

// ---- names as long as the system accepts

class LongName : public SharedFolder, public testing::WithParamInterface<int> {};

// A log with a second name is written in place under a journal; the journal's name
// does not grow with the log's.
TEST_P(LongName, IsRecordedUnderAJournal) {
  const std::string Folder = MakeFolder(Sticky);
  const std::string Log = VictimLog(Folder, std::string(static_cast<std::size_t>(GetParam()), 'n'));
  ASSERT_TRUE(As(Victim, [&] { return ::link(Log.c_str(), (Folder + "/short.log").c_str()) == 0; }));
  const std::string Before = ReadBytes(Log);
  TRecording R = Text;
  R.Delimiter = ",,";
  const TResult Out = RecordAs(Victim, Log, R);
  EXPECT_FALSE(Out.Threw) << Out.Error;
  EXPECT_EQ(ReadBytes(Log), Expected(Before, R));
  EXPECT_EQ(Entries(Folder).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, LongName, testing::Values(242, 250, 255));

// ---- a lock holder at work and one that is still

struct THolder {
  const char* Name;
  bool Working;
  // Holds only the flock, without the byte-range mark that names it: a recorder between
  // the two, or one on a file system without byte-range locks.
  bool Marked = true;
  friend void PrintTo(const THolder& H, std::ostream* Os) { *Os << H.Name; }
};

class LockHolder : public SharedFolder, public testing::WithParamInterface<THolder> {};

// A recorder that holds the lock for a second without changing the log: at work (it
// runs), it keeps the next recording waiting, which then records; still (it sleeps),
// it makes that recording give up with an error.
TEST_P(LockHolder, KeepsWaitersWaitingOnlyWhileItWorks) {
  const std::string Log = Dir / "app.log";
  WriteBytes(Log, SomeLog(3));
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Holder = ::fork();
  if (Holder == 0) {
    ::alarm(10);
    std::optional<vmFile::TLogFile> File;
    const int Plain = ::open(Log.c_str(), O_RDWR | O_CLOEXEC);
    if (GetParam().Marked) File.emplace(Log);
    else if (::flock(Plain, LOCK_EX) != 0) ::_exit(1);
    if (::write(Ready[1], "L", 1) != 1) ::_exit(1);
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < Until)
      if (!GetParam().Working) std::this_thread::sleep_until(Until);
    ::_exit(0);
  }
  char Byte = 0;
  ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
  const TResult Out = RecordAs(0, Log, Text);
  int Status = 0;
  ::waitpid(Holder, &Status, 0);
  ::close(Ready[0]);
  ::close(Ready[1]);
  if (GetParam().Working) {
    EXPECT_FALSE(Out.Threw) << Out.Error;
    EXPECT_EQ(ReadBytes(Log), Expected(SomeLog(3), Text));
  } else {
    EXPECT_NE(Out.Error.find("Cannot lock file"), std::string::npos) << Out.Error;
    EXPECT_EQ(ReadBytes(Log), SomeLog(3));
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHolder, testing::Values(THolder{"Working", true}, THolder{"Still", false},
                                         THolder{"WorkingUnmarked", true, false},
                                         THolder{"StillUnmarked", false, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace logtest
