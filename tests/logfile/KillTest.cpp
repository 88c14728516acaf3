// The log store under kills and crowds: a recording killed at every system call that
// changes a file, a folder flush that fails, what a killed recording leaves beside the
// log, a log held open by a reader, no temporary folder, and recorders taking turns.
// The recording that is killed runs as a process of its own under strace.
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <thread>

#include "DiffRig.h"
#include "LogTestSupport.h"
#include "support/Process.h"

namespace logtest {
namespace {

using logref::TRecording;
using quarvel_test::RunProcess;
using quarvel_test::TRunResult;

constexpr const char* Strace = "/usr/bin/strace";

// Only the message: the bytes then do not depend on the process that records.
TRecording Recording(bool Html, const std::string& Message) {
  return {.Html = Html, .Flags = kMessage, .Message = Message};
}

// What the reference makes of Old with the recording R.
std::string Expected(const std::optional<std::string>& Old, const TRecording& R) {
  logref::TValues Values;
  Values[6] = R.Message;
  return logref::Record(Old, {R.Html, R.Delimiter, R.Title, R.Background, R.TextColor}, Values).Bytes;
}

// A text log of Records distinct records of about 80 bytes, its lines ended by Break.
std::string TextLog(int Records, const char* Break = "\r\n") {
  std::string Bytes = std::string("Date;Time;User;Application;Class;Component;Message;Remark;") + Break;
  for (int I = 0; I < Records; ++I)
    Bytes += ";;;;;;record " + std::to_string(I) + " " + std::string(56, 'a' + I % 26) + ";;" + Break;
  return Bytes;
}

// A page of Rows distinct rows of about 160 bytes under the title Title.
std::string HtmlLog(int Rows, const std::string& Title) {
  TRecording R = Recording(true, "first");
  R.Title = Title;
  const std::string One = Expected(std::nullopt, R);
  const std::size_t TailAt = One.rfind("</table>");
  std::string Bytes = One.substr(0, TailAt);
  for (int I = 0; I < Rows; ++I)
    Bytes += "<tr><td></td><td></td><td></td><td></td><td></td><td></td><td>row " + std::to_string(I) + " " +
             std::string(70, 'a' + I % 26) + "</td><td></td></tr>\r\n";
  return Bytes + One.substr(TailAt);
}

// Runs one recording of R into Log as a process of its own under strace with Options.
TRunResult RecordUnder(const std::vector<std::string>& Options, const std::string& Log, const TRecording& R) {
  std::vector<std::string> Argv = {Strace, "-f", "-qq", "-o", "/dev/null"};
  Argv.insert(Argv.end(), Options.begin(), Options.end());
  Argv.insert(Argv.end(), {QUARVEL_RECORD_ONCE, Log, R.Html ? "html" : "text", R.Delimiter, R.Title, R.Message});
  // The leak checker cannot run under ptrace; the sanitized pass checks leaks elsewhere.
  const char* Asan = std::getenv("ASAN_OPTIONS");
  return RunProcess(Argv, {.Env = {{"ASAN_OPTIONS", std::string(Asan ? Asan : "") + ":detect_leaks=0"}},
                           .QuietStderr = true});
}

// Runs one recording killed at the When-th call of Syscall; false when it ran to its end.
bool KilledAt(const std::string& Syscall, int When, const std::string& Log, const TRecording& R) {
  const TRunResult Run =
      RecordUnder({"-e", "trace=" + Syscall, "-e", "inject=" + Syscall + ":signal=KILL:when=" + std::to_string(When)},
                  Log, R);
  if (Run.ExitCode == -1) return true;
  EXPECT_EQ(Run.ExitCode, 0) << Run.Out;
  return false;
}

// Starts one recording of R into Log, waits until it is about to record, and kills it
// After microseconds later (none: lets it finish). The time from ready to its end.
std::chrono::microseconds KilledAfter(std::optional<long> After, const std::string& Log, const TRecording& R) {
  const std::string Args[] = {QUARVEL_RECORD_ONCE, Log, R.Html ? "html" : "text", R.Delimiter, R.Title, R.Message};
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  ::setenv("QUARVEL_SAY_READY", "1", 1);
  int Pipe[2];
  EXPECT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  pid_t Pid = -1;
  EXPECT_EQ(::posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&Actions);
  ::unsetenv("QUARVEL_SAY_READY");
  ::close(Pipe[1]);
  char Ready[6];
  EXPECT_EQ(::read(Pipe[0], Ready, sizeof Ready), static_cast<ssize_t>(sizeof Ready));
  const auto Start = std::chrono::steady_clock::now();
  if (After) {
    std::this_thread::sleep_for(std::chrono::microseconds(*After));
    ::kill(Pid, SIGKILL);
  }
  ::waitpid(Pid, nullptr, 0);
  ::close(Pipe[0]);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);
}

// The old records of Old that are not in After, in their order: each line, whatever
// ended it, from the first record on.
int Damaged(const std::string& Old, const std::string& After, bool Html) {
  auto Lines = [](const std::string& Bytes) {
    std::vector<std::string> L;
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Bytes.size(); ++I)
      if (Bytes[I] == '\r' || Bytes[I] == '\n') {
        if (I > Start) L.push_back(Bytes.substr(Start, I - Start));
        Start = I + 1;
      }
    if (Start < Bytes.size()) L.push_back(Bytes.substr(Start));
    return L;
  };
  const std::vector<std::string> Was = Lines(Old), Now = Lines(After);
  int Missing = 0;
  std::size_t At = 0;
  for (std::size_t I = 1; I < Was.size(); ++I) {
    const bool Record = Html ? Was[I].starts_with("<tr><td></td>") : true;
    if (!Record) continue;
    const auto It = std::find(Now.begin() + static_cast<std::ptrdiff_t>(At), Now.end(), Was[I]);
    if (It == Now.end()) {
      ++Missing;
    } else {
      At = static_cast<std::size_t>(It - Now.begin()) + 1;
    }
  }
  return Missing;
}

class KillTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(Strace, X_OK) != 0) GTEST_SKIP() << "strace is missing (scripts/deps.sh test installs it)";
  }
  TAppStateGuard Guard;
  TTempDir Dir;
};

// ---- a recording killed at every call that changes a file

enum TSetup { suPlain, suHardLink, suReaderHoldsLog };

// A folder of its own holding the old log as Folder/app.log, with a second name or a
// reader that holds it open as the case asks (Reader: its descriptor, else -1).
void PrepareLog(const std::string& Folder, const std::string& Old, TSetup Setup, int& Reader) {
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  const std::string Log = Folder + "/app.log";
  WriteBytes(Log, Old);
  if (Setup == suHardLink) {
    ASSERT_EQ(::link(Log.c_str(), (Folder + "/same.log").c_str()), 0);
  }
  Reader = Setup == suReaderHoldsLog ? ::open(Log.c_str(), O_RDONLY | O_CLOEXEC) : -1;
}

struct TKillCase {
  const char* Name;
  std::string (*Log)();
  TRecording R;
  TSetup Setup;
  friend void PrintTo(const TKillCase& C, std::ostream* Os) { *Os << C.Name; }
};

// Every call by which a recording changes a file or a folder.
const char* const Mutating[] = {"pwrite64", "ftruncate", "fdatasync", "fsync", "linkat", "rename", "unlink"};

class KilledRecording : public KillTest, public testing::WithParamInterface<TKillCase> {};

// Killed anywhere, the recording leaves the log from which the next recording makes
// exactly what it would have made of the old log or of the log with the killed record:
// no earlier record is damaged, and nothing of the killed one stays beside the log.
TEST_P(KilledRecording, NextRecordingFindsEveryEarlierRecordIntact) {
  const TKillCase& C = GetParam();
  const std::string Old = C.Log();
  const TRecording Next = [&] {
    TRecording N = C.R;
    N.Message = "after the kill";
    return N;
  }();
  const std::string IfKilledBefore = Expected(Old, Next), IfDone = Expected(Expected(Old, C.R), Next);
  int Points = 0;
  for (const char* Syscall : Mutating) {
    for (int When = 1;; ++When) {
      const std::string Folder = Dir / (std::string(Syscall) + std::to_string(When));
      const std::string Log = Folder + "/app.log";
      int Reader = -1;
      ASSERT_NO_FATAL_FAILURE(PrepareLog(Folder, Old, C.Setup, Reader));
      const bool Killed = KilledAt(Syscall, When, Log, C.R);
      if (Killed) ++Points;
      logref::TDiffRig Rig;
      const logref::TOutcome Out = Rig.Record(Log, Next);
      EXPECT_FALSE(Out.Threw) << Out.Error;
      const std::string After = ReadBytes(Log);
      EXPECT_TRUE(After == (Killed ? IfKilledBefore : IfDone) || (Killed && After == IfDone))
          << C.Name << ": killed at " << Syscall << " #" << When << (Killed ? "" : " (not reached)");
      const std::vector<std::string> Names =
          C.Setup == suHardLink ? std::vector<std::string>{"app.log", "same.log"} : std::vector<std::string>{"app.log"};
      EXPECT_EQ(Entries(Folder), Names) << Syscall << " #" << When;
      if (Reader >= 0) {
        // The reader's file is the log: it sees the new records.
        EXPECT_EQ(logref::ReadIfAny("/proc/self/fd/" + std::to_string(Reader)), After);
        ::close(Reader);
      }
      std::filesystem::remove_all(Folder);
      if (!Killed || HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(Points, 3);
  RecordProperty("kill_points", Points);

  // Kills at random moments, inside a system call too; QUARVEL_RANDOM_KILLS sets how
  // many (none by default: the campaign is run by hand).
  const char* Count = std::getenv("QUARVEL_RANDOM_KILLS");
  const int Kills = Count ? std::atoi(Count) : 0;
  if (Kills == 0) return;
  const std::string Probe = Dir / "probe.log";
  WriteBytes(Probe, Old);
  const long Span = std::max<long>(1000, KilledAfter(std::nullopt, Probe, C.R).count());
  std::mt19937 Random(12345);
  int DamagedRecords = 0, Differing = 0;
  for (int K = 0; K < Kills; ++K) {
    const std::string Folder = Dir / ("random" + std::to_string(K));
    const std::string Log = Folder + "/app.log";
    int Reader = -1;
    ASSERT_NO_FATAL_FAILURE(PrepareLog(Folder, Old, C.Setup, Reader));
    KilledAfter(std::uniform_int_distribution<long>(0, Span)(Random), Log, C.R);
    logref::TDiffRig Rig;
    EXPECT_FALSE(Rig.Record(Log, Next).Threw);
    const std::string After = ReadBytes(Log);
    DamagedRecords += Damaged(Old, After, C.R.Html);
    Differing += After != IfKilledBefore && After != IfDone;
    if (Reader >= 0) ::close(Reader);
    std::filesystem::remove_all(Folder);
  }
  std::printf("%s: %d random kills over %ld us, %d damaged records, %d logs neither old nor new\n", C.Name, Kills, Span,
              DamagedRecords, Differing);
  EXPECT_EQ(DamagedRecords, 0);
  RecordProperty("random_kills", Kills);
  RecordProperty("damaged_records", DamagedRecords);
}

TRecording WithDelimiter(std::string D) {
  TRecording R = Recording(false, "killed");
  R.Delimiter = std::move(D);
  return R;
}

TRecording WithTitle(std::string T) {
  TRecording R = Recording(true, "killed");
  R.Title = std::move(T);
  return R;
}

// The shapes the faults showed up on: a header or title whose length changes (every
// old record moves), a log whose line breaks an outside tool rewrote, the same with a
// second name or a reader holding the log (no replacement: patched in place under a
// journal), and a page that only gets a new row.
INSTANTIATE_TEST_SUITE_P(
    Shapes, KilledRecording,
    testing::Values(TKillCase{"TextHeaderLength", [] { return TextLog(8000); }, WithDelimiter(";;"), suPlain},
                    TKillCase{"HtmlTitleLength", [] { return HtmlLog(6000, "Ledger"); }, WithTitle("Night ledger"),
                              suPlain},
                    TKillCase{"LfOnlyLineBreaks", [] { return TextLog(3400, "\n"); }, WithDelimiter(";"), suPlain},
                    TKillCase{"HardLinkedLog", [] { return TextLog(8000); }, WithDelimiter(";;"), suHardLink},
                    TKillCase{"ReaderHoldsLog", [] { return TextLog(8000); }, WithDelimiter(";;"),
                              suReaderHoldsLog},
                    TKillCase{"HtmlNewRow", [] { return HtmlLog(2000, "Ledger"); }, WithTitle("Ledger"), suPlain}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- what a killed recording leaves beside the log

// A recording killed just before it renames its new file over the log leaves that
// file under its own name; the next recording removes it, also when it only appends to
// a log this process left as it is.
TEST_F(KillTest, LeftoverOfKilledRecordingGoesWithNextAppend) {
  const std::string Log = Dir / "app.log";
  WriteBytes(Log, TextLog(16000));
  logref::TDiffRig Rig;
  ASSERT_FALSE(Rig.Record(Log, Recording(false, "one")).Threw);
  ASSERT_TRUE(KilledAt("rename", 1, Log, WithDelimiter(";;")));
  ASSERT_EQ(Entries(Dir.Path()).size(), 2u) << "the killed recording left no copy";
  const logref::TOutcome Out = Rig.Record(Log, Recording(false, "two"));
  EXPECT_FALSE(Out.Threw) << Out.Error;
  EXPECT_EQ(Out.Actual, Out.Expected);
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"app.log"});
}

// ---- a folder flush that fails

struct TFlushCase {
  const char* Name;
  bool LogBefore;  // else the recording creates the log
  int When;        // the folder's flush among the recording's fsync calls
  friend void PrintTo(const TFlushCase& C, std::ostream* Os) { *Os << C.Name; }
};

class FailedFolderFlush : public KillTest, public testing::WithParamInterface<TFlushCase> {};

// A new or renamed name may be lost with a power cut until the folder is flushed: a
// recording whose folder flush fails reports it, naming the log.
TEST_P(FailedFolderFlush, FailsTheRecording) {
  const std::string Log = Dir / "app.log";
  if (GetParam().LogBefore) WriteBytes(Log, TextLog(100));
  const TRunResult Run =
      RecordUnder({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=" + std::to_string(GetParam().When)}, Log,
                  WithDelimiter(";;"));
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_NE(Run.Out.find("Cannot write file"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find(Log), std::string::npos) << Run.Out;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedFolderFlush,
                         testing::Values(TFlushCase{"NewLog", false, 1}, TFlushCase{"RenamedLog", true, 2}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- no temporary folder

struct TNoTmpCase {
  const char* Name;
  std::string (*Log)();
  TRecording R;
  bool HardLink;
  friend void PrintTo(const TNoTmpCase& C, std::ostream* Os) { *Os << C.Name; }
};

class NoTemporaryFolder : public KillTest, public testing::WithParamInterface<TNoTmpCase> {};

// Nothing outside the log's folder is needed: with TMPDIR unusable, the recordings that
// patch in place (a new row of a page, a header change of a log with a second name)
// record as usual.
TEST_P(NoTemporaryFolder, RecordsAsUsual) {
  const TNoTmpCase& C = GetParam();
  const std::string Folder = Dir / "logs";
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  const std::string Log = Folder + "/app.log", NotAFolder = Dir / "tmp-is-a-file";
  WriteBytes(Log, C.Log());
  if (C.HardLink) {
    ASSERT_EQ(::link(Log.c_str(), (Folder + "/same.log").c_str()), 0);
  }
  WriteBytes(NotAFolder, "");
  const char* Was = std::getenv("TMPDIR");
  const std::string Saved = Was ? Was : "";
  ::setenv("TMPDIR", NotAFolder.c_str(), 1);
  logref::TDiffRig Rig;
  const logref::TOutcome Out = Rig.Record(Log, C.R);
  if (Was)
    ::setenv("TMPDIR", Saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_FALSE(Out.Threw) << Out.Error;
  EXPECT_EQ(Out.Actual, Out.Expected);
  EXPECT_EQ(Entries(Folder).size(), C.HardLink ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoTemporaryFolder,
    testing::Values(TNoTmpCase{"HtmlNewRow", [] { return HtmlLog(500, "Ledger"); }, WithTitle("Ledger"), false},
                    TNoTmpCase{"HardLinkedHeaderLength", [] { return TextLog(2000); }, WithDelimiter(";;"), true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- recorders taking turns

// A log replaced while a recording waits for it is progress: the wait for the file
// that replaced it starts afresh. Two holders of 150 ms each, the second holding the
// new file from before it replaced the log, keep the recording waiting 300 ms in all,
// never 250 ms on one file that stays as it is.
TEST_F(KillTest, WaitStartsAfreshOnReplacedLog) {
  const std::string Log = Dir / "app.log", Next = Dir / "next.log";
  WriteBytes(Log, TextLog(10));
  WriteBytes(Next, TextLog(11));
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    const int Old = ::open(Log.c_str(), O_RDWR), New = ::open(Next.c_str(), O_RDWR);
    if (::flock(Old, LOCK_EX) != 0 || ::flock(New, LOCK_EX) != 0 || ::write(Ready[1], "x", 1) != 1) ::_exit(1);
    ::usleep(150000);
    if (::rename(Next.c_str(), Log.c_str()) != 0) ::_exit(1);
    ::close(Old);
    ::usleep(150000);
    ::_exit(0);
  }
  char Byte;
  ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
  logref::TDiffRig Rig;
  const TRecording R = Recording(false, "waited");
  const logref::TOutcome Out = Rig.Record(Log, R);
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  ::close(Ready[0]);
  ::close(Ready[1]);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_FALSE(Out.Threw) << Out.Error;
  EXPECT_EQ(ReadBytes(Log), Expected(TextLog(11), R));
}

// Processes recording into one log in turn, each recording changing the header's
// length (every old record moves): the wait for the lock goes on while the others make
// progress, so none is refused and every record is there. QUARVEL_TURNS sets the
// recordings per process (12 by default).
TEST_F(KillTest, RecordersTakingTurnsAreNeverRefused) {
  constexpr int Processes = 16;
  const char* TurnsVar = std::getenv("QUARVEL_TURNS");
  const int Turns = TurnsVar ? std::atoi(TurnsVar) : 12;
  const std::string Log = Dir / "app.log";
  // 5,000 records (400 KB) by default: a recording of a much bigger log on a loaded
  // machine under the sanitizers may keep the log still past the 250 ms that count as
  // a stall. QUARVEL_TURNS_RECORDS sets it (16000: 1.3 MB).
  const char* RecordsVar = std::getenv("QUARVEL_TURNS_RECORDS");
  const int Initial = RecordsVar ? std::atoi(RecordsVar) : 5000;
  WriteBytes(Log, TextLog(Initial));
  std::vector<pid_t> Pids;
  for (int P = 0; P < Processes; ++P) {
    const pid_t Pid = ::fork();
    if (Pid == 0) {
      // A recorder as an application places it; the reference's work stays out of the
      // children, which share two cores.
      int Refused = 0;
      auto* Root = new vcl::TComponent(nullptr);
      auto* Hub = new VmExcept::TVelmar(Root);
      auto* File = new vmFile::TVelmarFile(Root);
      Hub->SetInhibit(true);
      Hub->SetLogFile(File);
      Hub->SetActive(true);
      File->SetFileName(Log);
      SetFlags(*File, kMessage);
      File->SetActive(true);
      for (int T = 0; T < Turns; ++T) {
        File->SetTextDelimiter(T % 2 ? ";" : ";;");
        vcl::Exception E("p" + std::to_string(P) + " t" + std::to_string(T));
        try {
          Hub->AppException(nullptr, &E);
        } catch (const std::exception& Error) {
          if (++Refused == 1) std::fprintf(stderr, "refused: %s\n", Error.what());
        }
      }
      delete Root;
      ::_exit(std::min(Refused, 100));
    }
    Pids.push_back(Pid);
  }
  int Refused = 0;
  for (pid_t Pid : Pids) {
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    Refused += WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000;
  }
  EXPECT_EQ(Refused, 0);
  const std::string After = ReadBytes(Log);
  EXPECT_EQ(CrlfLines(After).size(), static_cast<std::size_t>(1 + Initial + Processes * Turns));
  for (int P = 0; P < Processes; ++P)
    for (int T = 0; T < Turns; ++T)
      EXPECT_NE(After.find("p" + std::to_string(P) + " t" + std::to_string(T) + ";"), std::string::npos) << P << " " << T;
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"app.log"});
  RecordProperty("recorded", Processes * Turns - Refused);
}

// ---- a reader that opens the log while a recording replaces it

// The first line of /proc/PID/FILE, or empty.
std::string ProcLine(pid_t Pid, const char* File) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/" + File);
  std::string Line;
  std::getline(In, Line);
  return Line;
}

// Polls Ready every millisecond for at most 10 s.
bool WaitFor(const std::function<bool()>& Ready) {
  for (int Try = 0; Try < 10000; ++Try) {
    if (Ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A reader that reopens the log (tail -F) while a recording replaces it: the flush of
// the new copy is held up for a second, and the reader opens the log during it. The
// reader ends up with the log, not a file renamed away under it, and sees the record.
TEST_F(KillTest, ReaderOpeningDuringAReplaceIsNotCutOff) {
  const std::string Log = Dir / "app.log";
  const std::string Old = TextLog(2000);
  WriteBytes(Log, Old);
  TRecording R = Recording(false, "new");
  R.Delimiter = ",,";  // every old record moves: the log is replaced, or written in place
  // LeakSanitizer cannot run under a tracer: in a sanitized build the traced recording
  // leaves leak checking to the other tests.
  const char* Asan = std::getenv("ASAN_OPTIONS");
  const std::string AsanOptions = "ASAN_OPTIONS=" + std::string(Asan ? Asan : "") + (Asan ? ":" : "") + "detect_leaks=0";
  const std::vector<std::string> Args = {Strace, "-f", "-qq", "-o", "/dev/null", "-E", AsanOptions, "-e", "trace=fsync",
                                         "-e", "inject=fsync:delay_enter=1000000:when=1", QUARVEL_RECORD_ONCE, Log,
                                         "text", R.Delimiter, R.Title, R.Message};
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  pid_t Tracer = -1;
  ASSERT_EQ(::posix_spawn(&Tracer, Strace, nullptr, nullptr, Argv.data(), environ), 0);
  pid_t Recorder = 0;
  // The recording, among the children of strace (which starts probes of its own).
  const bool Started = WaitFor([&] {
    std::istringstream Children(ProcLine(Tracer, ("task/" + std::to_string(Tracer) + "/children").c_str()));
    while (Children >> Recorder)
      if (ProcLine(Recorder, "comm") == "log-record-once") return true;
    return false;
  });
  // The recording's first fsync, held up: that of the new copy.
  const bool InFlush = Started && WaitFor([&] {
    return ProcLine(Recorder, "syscall").starts_with(std::to_string(SYS_fsync) + " ");
  });
  const int Reader = ::open(Log.c_str(), O_RDONLY | O_CLOEXEC);
  int Status = 0;
  ::waitpid(Tracer, &Status, 0);
  ASSERT_TRUE(InFlush) << "the recording never flushed";
  ASSERT_GE(Reader, 0);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  struct stat Held {}, Named {};
  ::fstat(Reader, &Held);
  ::stat(Log.c_str(), &Named);
  EXPECT_EQ(Held.st_ino, Named.st_ino) << "the reader holds a file renamed away";
  EXPECT_EQ(logref::ReadIfAny("/proc/self/fd/" + std::to_string(Reader)), Expected(Old, R));
  ::close(Reader);
}

}  // namespace
}  // namespace logtest
