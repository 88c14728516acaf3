// Freezes: a child process whose main thread keeps from its event loop for 3 s, with
// detection at 1 s, gets exactly two records, the first naming where it was stuck; a
// loop that is busy but turns, a stopped process, a modal box and a slow start-up get
// none; a process killed while frozen keeps its record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

#include "support/Child.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string ReadAll(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The records of a text log with every field, after its header: class and message (its
// lines joined by '\n', as recorded; the log ends them as it ends its own lines).
struct TRecord {
  std::string Class, Message;
};
std::vector<TRecord> Records(const std::string& Log) {
  std::vector<TRecord> Out;
  // Date;Time;User;Application;Class;Component;Message;Remark; where the message may run
  // over several lines.
  static const std::regex Record(R"((?:^|\r\n)[0-9-]+;[0-9:]+;[^;]*;[^;]*;([^;]*);[^;]*;([^;]*);[^;]*;)");
  for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Record); It != std::sregex_iterator(); ++It)
    Out.push_back({(*It)[1], std::regex_replace((*It)[2].str(), std::regex("\r\n"), "\n")});
  return Out;
}

quarvel_test::TRunResult RunChild(const std::string& Mode, const fs::path& Log, const std::string& Socket = "") {
  std::vector<std::string> Argv{QUARVEL_FREEZE_CHILD, Mode, Log.string()};
  if (!Socket.empty()) Argv.push_back(Socket);
  quarvel_test::TRunOptions Options;
  Options.KillAfterSeconds = 60;
  return quarvel_test::RunProcess(Argv, Options);
}

// addr2line's functions for an offset of the child, inlined ones included.
std::string Functions(const std::string& Offset) {
  return quarvel_test::RunProcess({"/usr/bin/addr2line", "-f", "-i", "-C", "-e", QUARVEL_FREEZE_CHILD, "0x" + Offset})
      .Out;
}

// A datagram socket standing in for the system log, read without waiting.
class TSyslogSink {
 public:
  explicit TSyslogSink(const fs::path& Path) : FPath(Path) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", Path.c_str());
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) FFd = -1;
  }
  ~TSyslogSink() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Ready() const { return FFd >= 0; }
  std::vector<std::string> Entries() {
    std::vector<std::string> Out;
    std::string Buf(70000, '\0');
    for (ssize_t N; (N = ::recv(FFd, Buf.data(), Buf.size(), MSG_DONTWAIT)) > 0;) Out.emplace_back(Buf.data(), N);
    return Out;
  }

 private:
  fs::path FPath;
  int FFd = -1;
};

std::string Group(const std::string& Entry) {
  std::smatch M;
  static const std::regex Key(R"re( GROUP="([0-9a-f]{16})")re");
  return std::regex_search(Entry, M, Key) ? M[1].str() : "";
}

// Blocked 3 s at 1 s: one record when it has lasted the threshold, naming the blocking
// function among its frames, and one when the loop turns again; in the log file, in the
// system log (each with a grouping key of its own) and, once the loop turns, in the list
// window.
TEST(HubFreeze, BlockedMainThreadGivesTwoRecordsNamingWhereItWaits) {
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt";
  TSyslogSink Sink(Dir / "syslog");
  ASSERT_TRUE(Sink.Ready());
  const quarvel_test::TRunResult R = RunChild("block", Log, fs::path(Dir / "syslog").string());
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  const std::string Text = ReadAll(Log);
  const std::vector<TRecord> All = Records(Text);
  ASSERT_EQ(All.size(), 2u) << Text;
  EXPECT_EQ(All[0].Class, "Freeze");
  EXPECT_EQ(All[1].Class, "Freeze");
  const std::string First = All[0].Message.substr(0, All[0].Message.find('\n'));
  EXPECT_EQ(First, "The application has not responded for 1 s");
  std::smatch Ended;
  ASSERT_TRUE(std::regex_match(All[1].Message, Ended, std::regex(R"(Responding again after ([0-9]+)\.[0-9] s)")))
      << All[1].Message;
  EXPECT_GE(std::stoi(Ended[1]), 2);
  EXPECT_LE(std::stoi(Ended[1]), 4);

  // The frames, as a crash record's: "#N module+0xoffset", one a line.
  static const std::regex Frame("\n#([0-9]+) ([^ \r\n;]+)\\+0x([0-9a-f]+)");
  bool Named = false;
  int Count = 0;
  for (auto It = std::sregex_iterator(All[0].Message.begin(), All[0].Message.end(), Frame);
       It != std::sregex_iterator(); ++It, ++Count) {
    EXPECT_EQ(std::stoi((*It)[1]), Count);
    if ((*It)[2] == fs::path(QUARVEL_FREEZE_CHILD).filename().string() &&
        Functions((*It)[3]).find("BlockedHere") != std::string::npos)
      Named = true;
  }
  EXPECT_GE(Count, 3) << All[0].Message;
  EXPECT_TRUE(Named) << All[0].Message;

  // The list window got both rows once the loop turned.
  EXPECT_THAT(R.Out, HasSubstr("rows:\nFreeze|The application has not responded for 1 s\n"
                               "Freeze|" + All[1].Message + "\n"));

  const std::vector<std::string> Entries = Sink.Entries();
  ASSERT_EQ(Entries.size(), 2u);
  EXPECT_THAT(Entries[0], HasSubstr("The application has not responded for 1 s"));
  EXPECT_THAT(Entries[0], HasSubstr(" EXCEPTION_TYPE=\"vcl::EFreeze\""));
  EXPECT_THAT(Entries[1], HasSubstr(All[1].Message));
  EXPECT_NE(Group(Entries[0]), "");
  EXPECT_NE(Group(Entries[0]), Group(Entries[1]));
}

// What is not a freeze: the loop turns, or the process did not run, or the loop has not
// started yet.
struct TQuietCase {
  const char* Mode;
};
void PrintTo(const TQuietCase& C, std::ostream* Os) { *Os << C.Mode; }
class HubNoFreeze : public ::testing::TestWithParam<TQuietCase> {};

TEST_P(HubNoFreeze, RecordsNothing) {
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt";
  const quarvel_test::TRunResult R = RunChild(GetParam().Mode, Log);
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_THAT(R.Out, HasSubstr("ready"));
  EXPECT_FALSE(fs::exists(Log)) << ReadAll(Log);
  EXPECT_THAT(R.Out, HasSubstr("rows:\n"));
  EXPECT_EQ(R.Out.substr(R.Out.find("rows:\n") + 6), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HubNoFreeze,
                         ::testing::Values(TQuietCase{"busy"}, TQuietCase{"modal"}, TQuietCase{"startup"}));

// Stopped for 3 s (SIGSTOP, as a debugger stops it) and continued: the watchdog did not
// run either, and counts nothing of it.
TEST(HubFreeze, StoppedProcessIsNoFreeze) {
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt", Out = Dir / "out.txt";
  quarvel_test::TChild Child({QUARVEL_FREEZE_CHILD, "idle", Log.string()}, {}, Out.string());
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(quarvel_test::WaitFor([&] { return ReadAll(Out).find("ready") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(Child.Pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(Child.Pid(), SIGCONT);
  const int Status = Child.Wait(30);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_FALSE(fs::exists(Log)) << ReadAll(Log);
  EXPECT_THAT(ReadAll(Out), HasSubstr("rows:\n"));
}

// Killed while frozen, as a user ends an application that stopped answering: SIGTERM,
// then SIGKILL. The record was in the log before either came.
TEST(HubFreeze, KilledWhileFrozenKeepsTheRecord) {
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt", Out = Dir / "out.txt";
  quarvel_test::TChild Child({QUARVEL_FREEZE_CHILD, "hang", Log.string()}, {}, Out.string());
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(quarvel_test::WaitFor([&] { return Records(ReadAll(Log)).size() == 1; }, 30)) << ReadAll(Log);
  ::kill(Child.Pid(), SIGTERM);
  int Status = Child.Wait(2);
  if (Status == -1) Status = Child.Stop(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(Status)) << Status;
  const std::vector<TRecord> All = Records(ReadAll(Log));
  ASSERT_EQ(All.size(), 1u);
  EXPECT_EQ(All[0].Class, "Freeze");
  EXPECT_THAT(All[0].Message, ::testing::StartsWith("The application has not responded for 1 s\n#0 "));
}

}  // namespace
