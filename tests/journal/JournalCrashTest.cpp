// A crash reaches the system log too: a child process with a hub, a file recorder and a
// journal recorder crashes; the socket the test binds receives one entry with the
// crash, while the log file keeps its record, whatever became of the socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "HubFixture.h"
#include "JournalSupport.h"
#include "journal/JournalEntry.h"
#include "journal/JournalFormat.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace journaltest {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::MatchesRegex;
using ::testing::Not;
using VmExcept::fdApplication;
using VmExcept::fdClass;
using VmExcept::fdDate;
using VmExcept::fdMessage;
using VmExcept::fdRemark;
using VmExcept::fdTime;
using VmExcept::fdUser;

struct TChild {
  quarvel_test::TRunResult Run;
  std::string Pid;
};

TChild RunChild(const std::string& Mode, const fs::path& Log, const std::string& Socket, const std::string& Format,
                const std::vector<std::string>& Extra = {}) {
  std::vector<std::string> Argv{QUARVEL_JOURNAL_CRASH_CHILD, Mode, Log.string(), Socket, Format};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  quarvel_test::TRunOptions Options;
  // The sanitizers' own crash handlers would report and exit instead of the signal's
  // default action; the child's handlers are the subject here.
  Options.Env["ASAN_OPTIONS"] =
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
  Options.Env["UBSAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  Options.QuietStderr = true;
  TChild C{quarvel_test::RunProcess(Argv, Options), {}};
  std::istringstream Out(C.Run.Out);
  std::string Word;
  Out >> Word >> C.Pid;
  return C;
}

// Either format's entry as journal field names and values.
std::map<std::string, std::string> Fields(const std::string& Datagram, bool Native) {
  std::map<std::string, std::string> F;
  if (Native) {
    auto Entry = vmJournal::ParseNative(Datagram);
    if (!Entry) return F;
    for (const auto& [Name, Value] : Entry->Fields) F[Name] = Value;
    return F;
  }
  auto M = ParseSyslog(Datagram);
  if (!M) return F;
  for (const auto& [Name, Value] : M->Params) F["QUARVEL_" + Name] = Value;
  F["MESSAGE"] = M->Message;
  std::istringstream Header(M->Header);
  std::string Pri, Timestamp, Host, App, Pid;
  Header >> Pri >> Timestamp >> Host >> App >> Pid;
  F["PRIORITY"] = std::to_string(std::stoi(Pri.substr(1)) & 7);
  F["SYSLOG_TIMESTAMP"] = Timestamp;
  F["SYSLOG_IDENTIFIER"] = App;
  F["SYSLOG_PID"] = Pid;
  return F;
}

// The text log's records; a crash record's frame and build ID lines (with stacks on, one
// a line after the message) are set aside.
std::vector<hubtest::TRecord> ReadLog(const fs::path& Log) {
  std::ifstream In(Log, std::ios::binary);
  const std::string Text{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  const fs::path Plain = fs::path(Log).replace_extension(".plain");
  std::ofstream(Plain, std::ios::binary) << std::regex_replace(Text, std::regex("\r\n(#[0-9]+|[^ ;\r\n]+ \\(build-id) [^;\r\n]*"), "");
  return hubtest::ReadTextLog(Plain);
}

struct TCrashCase {
  const char* Format;
  const char* Mode;
  bool Stacks;
  int Signal;
  const char* Name;
  const char* Message;  // a regular expression for the whole description
};

void PrintTo(const TCrashCase& C, std::ostream* Os) { *Os << C.Format << ' ' << C.Mode; }

class JournalCrash : public ::testing::TestWithParam<TCrashCase> {
 protected:
  quarvel_test::TTempDir Dir;
};

TEST_P(JournalCrash, TheSocketReceivesOneEntryAndTheLogKeepsItsRecord) {
  const TCrashCase& C = GetParam();
  const bool Native = std::string(C.Format) == "native";
  TDatagramSocket Socket(Dir / "log.sock");
  const fs::path Log = Dir / "log.txt";
  std::vector<std::string> Extra;
  if (C.Stacks) Extra.push_back("stacks");
  const TChild Child = RunChild(C.Mode, Log, Socket.Path(), C.Format, Extra);
  EXPECT_EQ(Child.Run.Signal, C.Signal) << "exit code " << Child.Run.ExitCode;

  const std::vector<hubtest::TRecord> Records = ReadLog(Log);
  ASSERT_EQ(Records.size(), 1u);
  const hubtest::TRecord& Record = Records[0];
  EXPECT_EQ(Record[fdClass], C.Name);

  const auto Datagram = Socket.Receive();
  ASSERT_TRUE(Datagram) << "no entry";
  EXPECT_FALSE(Socket.Receive(200)) << "more than one entry";
  auto F = Fields(*Datagram, Native);
  ASSERT_FALSE(F.empty()) << "not a well-formed entry: " << *Datagram;

  // The crash, as the handler described it, and as the file's record has it.
  EXPECT_EQ(F["QUARVEL_CLASS"], C.Name);
  EXPECT_EQ(F["QUARVEL_EXCEPTION_TYPE"], C.Name);
  EXPECT_THAT(F["MESSAGE"], MatchesRegex(C.Message));
  EXPECT_EQ(F["QUARVEL_MESSAGE"], F["MESSAGE"]);
  EXPECT_EQ(F["MESSAGE"], Record[fdMessage]);
  EXPECT_EQ(F["QUARVEL_COMPONENT"], "");
  // The fixed fields as prepared, the settings changed after crash recording began
  // included; date and time as the file's record writes them.
  EXPECT_EQ(F["QUARVEL_USER"], Record[fdUser]);
  EXPECT_EQ(F["QUARVEL_APPLICATION"], Record[fdApplication]);
  EXPECT_EQ(F["QUARVEL_REMARK"], "child \"remark\" ]");
  EXPECT_EQ(F["QUARVEL_REMARK"], Record[fdRemark]);
  EXPECT_EQ(F["QUARVEL_DATE"], Record[fdDate]);
  EXPECT_EQ(F["QUARVEL_TIME"].size(), Record[fdTime].size());
  EXPECT_EQ(F["SYSLOG_IDENTIFIER"], "quarvel-crash");
  EXPECT_EQ(F["QUARVEL_VERSION"], "4.5.6");
  EXPECT_EQ(F["PRIORITY"], "2");
  EXPECT_EQ(F["SYSLOG_PID"], Child.Pid);
  EXPECT_EQ(F["QUARVEL_TID"], Child.Pid);  // the main thread crashed
  EXPECT_THAT(F["SYSLOG_TIMESTAMP"], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z"));
  // Grouped by the signal, as an exception of that class and type would be.
  EXPECT_EQ(F["QUARVEL_GROUP"], vmJournal::GroupingKey(C.Name, "", C.Name, ""));
  if (C.Stacks) {
    // Module and offset, as the file's record names them; an address outside every
    // module as it is; then each module named, with its build ID.
    EXPECT_THAT(F["QUARVEL_STACK"],
                MatchesRegex("(#[0-9]+ ([^ \n]+\\+)?0x[0-9a-f]+\n){3,}([^ \n]+ \\(build-id [0-9a-f]+\\)\n)+"));
    EXPECT_THAT(F["QUARVEL_STACK"], ContainsRegex("\n#[0-9]+ journal_crash_child\\+0x[0-9a-f]+\n"));
    EXPECT_THAT(F["QUARVEL_STACK"], ContainsRegex("\njournal_crash_child \\(build-id [0-9a-f]{40}\\)\n"));
    // Named offline from the entry alone: each of the child's frames by its function.
    const std::string Stack = Dir / "stack.txt";
    quarvel_test::WriteBytes(Stack, F["QUARVEL_STACK"]);
    const quarvel_test::TRunResult Named = quarvel_test::RunProcess(
        {QUARVEL_SYMBOLIZE, "-m", fs::path(QUARVEL_JOURNAL_CRASH_CHILD).parent_path().string(), Stack});
    ASSERT_EQ(Named.ExitCode, 0);
    EXPECT_THAT(Named.Out, ContainsRegex("\n#[0-9]+ journal_crash_child\\+0x[0-9a-f]+ in main(\\.cold)?( at [^\n]+)?\n"));
    EXPECT_THAT(Named.Out, Not(ContainsRegex("journal_crash_child\\+0x[0-9a-f]+\n"))) << Named.Out;
  } else {
    EXPECT_EQ(F.count("QUARVEL_STACK"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JournalCrash,
    ::testing::Values(
        TCrashCase{"native", "segv", false, SIGSEGV, "SIGSEGV", "Segmentation fault at address 0x0000000000000000"},
        TCrashCase{"syslog", "segv", false, SIGSEGV, "SIGSEGV", "Segmentation fault at address 0x0000000000000000"},
        TCrashCase{"native", "abort", true, SIGABRT, "SIGABRT", "Aborted"},
        TCrashCase{"syslog", "fpe", true, SIGFPE, "SIGFPE",
                   "Arithmetic exception \\(integer division by zero\\) at address 0x[0-9a-f]{16}"}),
    [](const auto& Info) { return std::string(Info.param.Format) + "_" + Info.param.Mode; });

// Where the entry cannot go, or is not to go, the process still ends by its signal at
// once and the file's record stands.
enum class TSocketState { Missing, Full, Inactive };

class JournalCrashWithout : public ::testing::TestWithParam<TSocketState> {
 protected:
  quarvel_test::TTempDir Dir;
};

TEST_P(JournalCrashWithout, TheProcessEndsByItsSignalAndTheLogKeepsItsRecord) {
  const std::string Path = Dir / "log.sock";
  std::optional<TDatagramSocket> Socket;
  std::vector<std::string> Extra;
  if (GetParam() == TSocketState::Full) {
    Socket.emplace(Path, 4096);
    ASSERT_GT(Socket->Fill(), 0);
  }
  if (GetParam() == TSocketState::Inactive) {
    Socket.emplace(Path);
    Extra.push_back("inactive");
  }
  const TChild Child = RunChild("segv", Dir / "log.txt", Path, "native", Extra);
  EXPECT_EQ(Child.Run.Signal, SIGSEGV);
  const std::vector<hubtest::TRecord> Records = hubtest::ReadTextLog(Dir / "log.txt");
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0][fdClass], "SIGSEGV");
  if (Socket) {
    while (auto D = Socket->Receive(100)) EXPECT_EQ(D->find("SIGSEGV"), std::string::npos) << "an entry went";
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, JournalCrashWithout,
                         ::testing::Values(TSocketState::Missing, TSocketState::Full, TSocketState::Inactive),
                         [](const auto& Info) {
                           switch (Info.param) {
                             case TSocketState::Missing: return "Missing";
                             case TSocketState::Full: return "Full";
                             default: return "Inactive";
                           }
                         });

}  // namespace
}  // namespace journaltest
