// The last records of a process: an exception nothing catches, and crash signals. Each
// case runs a child process that ends that way; its log must hold the record, and its
// exit status must be what it would have been without the recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

#include "HubFixture.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace hubtest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using VmExcept::fdClass;
using VmExcept::fdComponent;
using VmExcept::fdMessage;
using VmExcept::fdRemark;

std::string ReadAll(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

quarvel_test::TRunResult RunChild(const std::string& Mode, const fs::path& Log, const std::string& Type,
                                  bool Before = false) {
  std::vector<std::string> Argv{QUARVEL_CRASH_CHILD, Mode, Log.string(), Type};
  if (Before) Argv.push_back("before");
  quarvel_test::TRunOptions Options;
  // The sanitizers' own crash handlers would report and exit instead of the signal's
  // default action; the child's handlers are the subject here.
  Options.Env["ASAN_OPTIONS"] =
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
  Options.Env["UBSAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  Options.QuietStderr = true;
  return quarvel_test::RunProcess(Argv, Options);
}

struct TCrashCase {
  const char* Mode;
  int Signal;
  const char* Class;
  const char* Message;  // a regular expression for the whole message
};

void PrintTo(const TCrashCase& C, std::ostream* Os) { *Os << C.Mode; }

class HubCrash : public ::testing::TestWithParam<TCrashCase> {
 protected:
  quarvel_test::TTempDir Dir;
};

TEST_P(HubCrash, TheLogHoldsTheRecordAndTheStatusIsTheSignals) {
  const TCrashCase& C = GetParam();
  const fs::path Log = Dir / "log.txt";
  const quarvel_test::TRunResult R = RunChild(C.Mode, Log, "text", /*Before=*/true);
  EXPECT_EQ(R.Signal, C.Signal) << "exit code " << R.ExitCode;
  const std::vector<TRecord> Records = ReadTextLog(Log);
  ASSERT_EQ(Records.size(), 2u) << ReadAll(Log);
  EXPECT_EQ(Records[0][fdMessage], "before the end");
  const TRecord& Last = Records[1];
  EXPECT_EQ(Last[fdClass], C.Class);
  EXPECT_EQ(Last[fdComponent], "");
  EXPECT_THAT(Last[fdMessage], MatchesRegex(C.Message));
  EXPECT_EQ(Last[fdRemark], "child");
  // Date, time, user and application as a recording of the same process wrote them.
  for (int F = 0; F < 4; ++F) EXPECT_EQ(Last[F].size(), Records[0][F].size()) << VmExcept::FieldLabels[F];
  EXPECT_EQ(Last[3], Records[0][3]);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HubCrash,
    ::testing::Values(
        TCrashCase{"segv", SIGSEGV, "SIGSEGV", "Segmentation fault at address 0x0000000000000000"},
        TCrashCase{"abort", SIGABRT, "SIGABRT", "Aborted"},
        TCrashCase{"fpe", SIGFPE, "SIGFPE", "Arithmetic exception \\(integer division by zero\\) at address 0x[0-9a-f]{16}"},
        TCrashCase{"overflow", SIGSEGV, "SIGSEGV", "Stack overflow at address 0x[0-9a-f]{16}"},
        TCrashCase{"thread-overflow", SIGSEGV, "SIGSEGV", "Stack overflow at address 0x[0-9a-f]{16}"},
        TCrashCase{"kill", SIGBUS, "SIGBUS", "Bus error \\(signal sent by process [0-9]+\\)"},
        TCrashCase{"terminate-main", SIGABRT, "std::terminate", "nobody catches this"},
        TCrashCase{"terminate-thread", SIGABRT, "std::terminate", "nobody catches this in a thread"},
        // With crash recording on as well, the abort that follows is not a second record.
        TCrashCase{"recording-terminate", SIGABRT, "std::terminate", "nobody catches this"}),
    [](const auto& Info) {
      std::string Name = Info.param.Mode;
      std::replace(Name.begin(), Name.end(), '-', '_');
      return Name;
    });

TEST(HubCrashRecording, OffByDefaultTheLogIsUntouched) {
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt";
  const quarvel_test::TRunResult R = RunChild("off-segv", Log, "text", /*Before=*/true);
  EXPECT_EQ(R.Signal, SIGSEGV);
  const std::vector<TRecord> Records = ReadTextLog(Log);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0][fdMessage], "before the end");
}

// The HTML page stays a page: the crash row inside the table, the tail after it, and
// the next recording (another process's, through the store) keeps the row.
TEST(HubCrashRecording, HtmlPageStaysValidAndTheNextRecordingKeepsTheRow) {
  for (bool Before : {false, true}) {
    SCOPED_TRACE(Before ? "page with a row" : "no page yet");
    quarvel_test::TTempDir Dir;
    const fs::path Log = Dir / "log.htm";
    const quarvel_test::TRunResult R = RunChild("segv", Log, "html", Before);
    EXPECT_EQ(R.Signal, SIGSEGV);
    const std::string Page = ReadAll(Log);
    EXPECT_THAT(Page, StartsWith("<html>\r\n\r\n<head>\r\n<title>Quarvel - hub_crash_child Exception List</title>"));
    const std::string Tail = "</table>\r\n\r\n</body>\r\n\r\n</html>\r\n";
    ASSERT_TRUE(Page.ends_with(Tail)) << Page;
    const std::string Row = "<td>SIGSEGV</td><td></td><td>Segmentation fault at address 0x0000000000000000</td>"
                            "<td>child</td></tr>\r\n";
    EXPECT_TRUE(Page.substr(0, Page.size() - Tail.size()).ends_with(Row)) << Page;
    EXPECT_EQ(Page.find("</table>"), Page.size() - Tail.size());

    // A recording after the crash, of this process.
    VmExcept::TVelmar Hub(nullptr);
    vmFile::TVelmarFile File(nullptr);
    File.SetFileName(Log.string());
    File.SetFileType(vmFile::ftHTML);
    File.SetWriteExceptMsg(true);
    File.SetActive(true);
    Hub.SetLogFile(&File);
    Hub.SetInhibit(true);
    Hub.SetActive(true);
    vcl::Application->InvokeHandler(nullptr, [] { throw vcl::Exception("after the crash"); });
    Hub.SetActive(false);
    const std::string After = ReadAll(Log);
    EXPECT_THAT(After, HasSubstr(Row));
    EXPECT_THAT(After, HasSubstr("<td>after the crash</td>"));
    EXPECT_LT(After.find(Row), After.find("after the crash"));
    EXPECT_TRUE(After.ends_with(Tail));
  }
}

}  // namespace
}  // namespace hubtest
