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
  // A child that never ends (a crash handler waiting for ever) fails its test.
  Options.KillAfterSeconds = 60;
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
        // Guarded std::thread bodies, and threads started before crash recording, have an
        // alternate stack too.
        TCrashCase{"guarded-overflow", SIGSEGV, "SIGSEGV", "Stack overflow at address 0x[0-9a-f]{16}"},
        TCrashCase{"early-thread-overflow", SIGSEGV, "SIGSEGV", "Stack overflow at address 0x[0-9a-f]{16}"},
        // The application's own handler mends a fault (jumping away, or returning): no
        // record of it; a crash on another thread afterwards is recorded and ends it.
        TCrashCase{"bus-recovered", SIGSEGV, "SIGSEGV", "Segmentation fault at address 0x0000000000000000"},
        TCrashCase{"segv-mended", SIGSEGV, "SIGSEGV", "Segmentation fault at address 0x0000000000000000"},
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

// Two threads reach std::terminate at once: the second waits for the first's record
// rather than ending the process in its midst. The race is won either way, so many runs.
TEST(HubCrashRecording, SimultaneousTerminatesLeaveTheirRecordEveryTime) {
  for (int Run = 0; Run < 50; ++Run) {
    SCOPED_TRACE("run " + std::to_string(Run));
    quarvel_test::TTempDir Dir;
    const fs::path Log = Dir / "log.txt";
    const quarvel_test::TRunResult R = RunChild("terminate-two", Log, "text", /*Before=*/true);
    EXPECT_EQ(R.Signal, SIGABRT);
    const std::vector<TRecord> Records = ReadTextLog(Log);
    ASSERT_GE(Records.size(), 2u) << ReadAll(Log);
    ASSERT_LE(Records.size(), 3u) << ReadAll(Log);
    for (std::size_t I = 1; I < Records.size(); ++I) {
      EXPECT_EQ(Records[I][fdClass], "std::terminate");
      EXPECT_THAT(Records[I][fdMessage], MatchesRegex("nobody catches this in thread [AB]"));
    }
    if (HasFailure()) break;
  }
}

// A record longer than 8 KiB (a long remark) is whole: the text record ends its line, the
// HTML row closes.
TEST(HubCrashRecording, ALongRecordIsWhole) {
  const std::string Remark(9000, 'r');
  for (const char* Type : {"text", "html"}) {
    SCOPED_TRACE(Type);
    quarvel_test::TTempDir Dir;
    const fs::path Log = Dir / (std::string("log.") + Type);
    const quarvel_test::TRunResult R = RunChild("long-segv", Log, Type);
    EXPECT_EQ(R.Signal, SIGSEGV);
    const std::string Page = ReadAll(Log);
    if (std::string(Type) == "text") {
      const std::vector<TRecord> Records = ReadTextLog(Log);
      ASSERT_EQ(Records.size(), 1u) << Page;
      EXPECT_EQ(Records[0][fdClass], "SIGSEGV");
      EXPECT_EQ(Records[0][fdRemark], Remark);
      EXPECT_TRUE(Page.ends_with(";" + Remark + ";\r\n"));
    } else {
      EXPECT_TRUE(Page.ends_with("<td>" + Remark + "</td></tr>\r\n</table>\r\n\r\n</body>\r\n\r\n</html>\r\n"))
          << Page.substr(Page.size() > 200 ? Page.size() - 200 : 0);
    }
  }
}

// ---- the frames of a crash record, as addr2line reads them

struct TFrameLine {
  long Number;
  std::string Module;  // empty for an address in no module
  std::string Offset;
};

// The record's frame lines ("#3 module+0x1a2b"), and the line saying how many were left
// out, if any.
std::vector<TFrameLine> FrameLines(const std::string& Log, std::string* LeftOut = nullptr) {
  std::vector<TFrameLine> Frames;
  static const std::regex Frame("\r\n#([0-9]+) ([^ \r\n;]+)\\+0x([0-9a-f]+)(?=\r\n|;)");
  for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Frame); It != std::sregex_iterator(); ++It)
    Frames.push_back({std::stol((*It)[1]), (*It)[2], (*It)[3]});
  if (LeftOut) {
    std::smatch M;
    static const std::regex Line("\r\n(#[0-9]+-#[0-9]+ \\([0-9]+ frames left out\\))\r\n");
    *LeftOut = std::regex_search(Log, M, Line) ? M[1].str() : "";
  }
  return Frames;
}

// addr2line's function and line for an offset of the crash child; "??" where it knows none.
struct TPlace {
  std::string Function;
  int Line = 0;
};
TPlace Resolve(const std::string& Offset) {
  const quarvel_test::TRunResult R =
      quarvel_test::RunProcess({"/usr/bin/addr2line", "-f", "-C", "-e", QUARVEL_CRASH_CHILD, "0x" + Offset});
  TPlace P;
  const std::size_t Break = R.Out.find('\n');
  P.Function = R.Out.substr(0, Break);
  if (auto Colon = R.Out.rfind(':'); Colon != std::string::npos) P.Line = std::atoi(R.Out.c_str() + Colon + 1);
  return P;
}

// The line of the child's source that holds Mark.
int MarkedLine(const std::string& Mark) {
  std::ifstream In(QUARVEL_CRASH_CHILD_SOURCE);
  std::string Line;
  for (int N = 1; std::getline(In, Line); ++N)
    if (Line.find(Mark) != std::string::npos) return N;
  return 0;
}

// Frame #0 is the crashing function, each caller's frame the line of its call: every
// frame in the child resolves to the function and line really on the stack.
TEST(HubCrashFrames, AddrToLineNamesEveryFrameAndItsLine) {
  if (!QUARVEL_DEBUG_INFO) GTEST_SKIP() << "a build without debug information";
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt";
  const quarvel_test::TRunResult R = RunChild("frames", Log, "text");
  ASSERT_EQ(R.Signal, SIGSEGV);
  const std::string Text = ReadAll(Log);
  const std::vector<TFrameLine> Frames = FrameLines(Text);
  ASSERT_GE(Frames.size(), 5u) << Text;
  struct TExpected {
    const char* Function;
    std::string Mark;  // the comment on the line, empty: the line is not checked
  };
  const TExpected Expected[] = {
      {"quarvel_test::WriteTo(int volatile*)", ""},
      {"(anonymous namespace)::Innermost()", "// crash: Innermost"},
      {"(anonymous namespace)::Middle()", "// call: Middle"},
      {"(anonymous namespace)::Outer()", "// call: Outer"},
      {"main", "Outer();"},
  };
  const std::string Child = fs::path(QUARVEL_CRASH_CHILD).filename().string();
  for (std::size_t I = 0; I < std::size(Expected); ++I) {
    SCOPED_TRACE("frame #" + std::to_string(I));
    EXPECT_EQ(Frames[I].Number, static_cast<long>(I));
    ASSERT_EQ(Frames[I].Module, Child) << Text;
    const TPlace Place = Resolve(Frames[I].Offset);
    EXPECT_EQ(Place.Function, Expected[I].Function);
    if (!Expected[I].Mark.empty()) {
      EXPECT_EQ(Place.Line, MarkedLine(Expected[I].Mark));
    }
  }
  // Numbered one after the other, outwards, none left out.
  for (std::size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Frames[I].Number, static_cast<long>(I));
}

// A stack overflow keeps its innermost 16 frames (the recursion) and its outermost 32 (the
// callers that started it, main among them), with a line for those left out between.
TEST(HubCrashFrames, AnOverflowKeepsBothEndsOfItsStack) {
  quarvel_test::TTempDir Dir;
  const fs::path Log = Dir / "log.txt";
  const quarvel_test::TRunResult R = RunChild("stack-overflow", Log, "text");
  ASSERT_EQ(R.Signal, SIGSEGV);
  const std::string Text = ReadAll(Log);
  std::string LeftOut;
  const std::vector<TFrameLine> Frames = FrameLines(Text, &LeftOut);
  ASSERT_EQ(Frames.size(), 48u) << Text.substr(0, 4000);
  for (int I = 0; I < 16; ++I) EXPECT_EQ(Frames[I].Number, I);
  const long Omitted = Frames[16].Number - 16;
  ASSERT_GT(Omitted, 1000) << "the recursion is deep";
  EXPECT_EQ(LeftOut, "#16-#" + std::to_string(Frames[16].Number - 1) + " (" + std::to_string(Omitted) +
                         " frames left out)");
  EXPECT_LT(Text.find(LeftOut), Text.find("\r\n#" + std::to_string(Frames[16].Number) + " "));
  for (int I = 16; I < 48; ++I) EXPECT_EQ(Frames[I].Number, Frames[16].Number + (I - 16));
  if (QUARVEL_DEBUG_INFO) {
    EXPECT_EQ(Resolve(Frames[0].Offset).Function, "(anonymous namespace)::Recurse(int)");
    bool Main = false;
    for (std::size_t I = 16; I < Frames.size(); ++I) Main = Main || Resolve(Frames[I].Offset).Function == "main";
    EXPECT_TRUE(Main) << "the caller that started the recursion is kept";
  }
}

}  // namespace
}  // namespace hubtest
