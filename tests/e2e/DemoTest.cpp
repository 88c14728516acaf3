// The demo as a user runs it: a copy of the program in a folder of its own, so the log
// it writes beside itself is this test's alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <ostream>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using quarvel_test::ReadBytes;
using quarvel_test::RunProcess;
using quarvel_test::TRunResult;

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(QUARVEL_DEMO, Exe);
    fs::copy_file(QUARVEL_DEMO_FORM, Dir / "MainForm.dfm");
  }

  quarvel_test::TTempDir Dir;
  const std::string Exe = Dir / "quarvel-demo";
};

TEST_F(DemoTest, WritesTextLogBesideTheProgram) {
  TRunResult R = RunProcess({Exe, "--raise", "Disk not ready", "--raise", "Second; failure", "--remark", "nightly"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  const std::string Log = Dir / "Quarvel.txt";
  EXPECT_EQ(R.Out,
            "dispatched: \"Disk not ready\" from RaiseButton\n"
            "dispatched: \"Second; failure\" from RaiseButton\n"
            "log: " + Log + "\n");

  std::string Text = ReadBytes(Log);
  std::vector<std::string> Lines;
  for (std::size_t Start = 0, End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2)
    Lines.push_back(Text.substr(Start, End - Start));
  ASSERT_EQ(Text.size(), [&] { std::size_t N = 0; for (auto& L : Lines) N += L.size() + 2; return N; }())
      << "every line, the last one included, ends with CR LF";
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], "Date;Time;User;Application;Class;Component;Message;Remark;");
  const std::string Fields = R"(\d{4}-\d{2}-\d{2};\d{2}:\d{2}:\d{2};[^;]*;)";
  std::regex First(Fields + std::regex_replace(Exe, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   ";TButton;RaiseButton;Disk not ready;nightly;");
  EXPECT_TRUE(std::regex_match(Lines[1], First)) << Lines[1];
  EXPECT_TRUE(Lines[2].ends_with(";TButton;RaiseButton;Second; failure;nightly;")) << Lines[2];
}

// Every byte of a valid UTF-8 text (no check of the shortest form: enough for a log).
bool IsUtf8(const std::string& S) {
  for (std::size_t I = 0; I < S.size();) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    std::size_t N = C < 0x80 ? 0 : (C >> 5) == 6 ? 1 : (C >> 4) == 14 ? 2 : (C >> 3) == 30 ? 3 : 99;
    if (N == 99 || I + N >= S.size() + (N ? 0 : 1)) return false;
    for (std::size_t K = 1; K <= N; ++K)
      if ((static_cast<unsigned char>(S[I + K]) & 0xC0) != 0x80) return false;
    I += N + 1;
  }
  return true;
}

// A locale whose character set is not UTF-8, generated for the test: its dates and times
// reach the log as UTF-8 (the Japanese date carries the year's character).
TEST_F(DemoTest, LogIsUtf8InALocaleOfAnotherCharacterSet) {
  if (::access("/usr/bin/localedef", X_OK) != 0) GTEST_FAIL() << "localedef is not installed (scripts/deps.sh test)";
  const std::string Locales = Dir / "locales";
  fs::create_directory(Locales);
  TRunResult Def = RunProcess({"/usr/bin/localedef", "-i", "ja_JP", "-f", "EUC-JP", Locales + "/ja_JP.EUC-JP"},
                              {.Env = {}, .QuietStderr = true});
  ASSERT_TRUE(fs::exists(Locales + "/ja_JP.EUC-JP/LC_TIME")) << "localedef failed (the locales package): " << Def.Out;
  TRunResult R = RunProcess({Exe, "--offscreen", "--raise", "Disk not ready"},
                            {.Env = {{"LC_ALL", "ja_JP.EUC-JP"}, {"LOCPATH", Locales}}, .QuietStderr = true});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  const std::string Log = ReadBytes(Dir / "Quarvel.txt");
  EXPECT_TRUE(IsUtf8(Log)) << Log;
  EXPECT_NE(Log.find("\xE5\xB9\xB4"), std::string::npos) << "the date as the locale writes it: " << Log;
}

// The ways the demo ends badly or raises off the main thread, each with the last line
// its log holds and the status the process ends with.
struct TEndingCase {
  std::vector<std::string> Args;
  int Signal;                // 0: exits normally with 0
  const char* RecordEnding;  // the last record's Class to Remark
};

void PrintTo(const TEndingCase& C, std::ostream* Os) {
  for (const std::string& A : C.Args) *Os << A << ' ';
}

class DemoEnding : public DemoTest, public ::testing::WithParamInterface<TEndingCase> {};

TEST_P(DemoEnding, LogHoldsTheRecord) {
  const TEndingCase& C = GetParam();
  std::vector<std::string> Argv{Exe, "--remark", "r"};
  Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
  quarvel_test::TRunOptions Options;
  Options.Env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:handle_sigfpe=0:detect_leaks=0";
  Options.Env["UBSAN_OPTIONS"] = "handle_segv=0:handle_abort=0:handle_sigfpe=0";
  Options.QuietStderr = true;
  TRunResult R = RunProcess(Argv, Options);
  EXPECT_EQ(R.Signal, C.Signal) << R.Out;
  if (!C.Signal) {
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
  }
  EXPECT_NE(R.Out.find("log: " + (Dir / "Quarvel.txt")), std::string::npos) << R.Out;
  const std::string Text = ReadBytes(Dir / "Quarvel.txt");
  ASSERT_TRUE(Text.ends_with("\r\n")) << Text;
  const std::string Last = Text.substr(Text.rfind("\r\n", Text.size() - 3) + 2);
  EXPECT_TRUE(std::regex_search(Last, std::regex(C.RecordEnding))) << Last;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DemoEnding,
    ::testing::Values(
        TEndingCase{{"--thread-raise", "from a worker"}, 0, ";TDemoWorker;;from a worker;r;\r\n$"},
        TEndingCase{{"--terminate", "nobody caught"}, SIGABRT, ";std::terminate;;nobody caught;r;\r\n$"},
        TEndingCase{{"--crash", "segv"}, SIGSEGV, ";SIGSEGV;;Segmentation fault at address 0x0{16};r;\r\n$"},
        TEndingCase{{"--crash", "abort"}, SIGABRT, ";SIGABRT;;Aborted;r;\r\n$"},
        TEndingCase{{"--crash", "fpe"}, SIGFPE, ";SIGFPE;;Arithmetic exception \\(integer division by zero\\) at"},
        TEndingCase{{"--crash", "overflow"}, SIGSEGV, ";SIGSEGV;;Stack overflow at address 0x[0-9a-f]{16};r;"},
        // With stacks, the frames follow the message's first line, then each module's build
        // ID; the last of those ends the record.
        TEndingCase{{"--stacks", "--crash", "segv"}, SIGSEGV, "^[^ ;]+ \\(build-id [0-9a-f]+\\);r;\r\n$"}),
    [](const auto& Info) {
      std::string Name;
      for (const std::string& A : Info.param.Args)
        for (char C : A) Name += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
      return Name;
    });

// The demo's freeze, as its documentation shows it: blocked 3 s with detection at 1 s,
// the log gets the record with the main thread's frames and their modules' build IDs,
// then the one saying it answers again, and nothing else.
TEST_F(DemoTest, FreezeGivesTheTwoRecords) {
  TRunResult R = RunProcess({Exe, "--freeze-detection", "1", "--freeze", "3", "--remark", "r"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  const std::string Text = ReadBytes(Dir / "Quarvel.txt");
  const std::string Fields = R"((?:^|\r\n)\d{4}-\d{2}-\d{2};\d{2}:\d{2}:\d{2};[^;]*;[^;]*;)";
  const std::regex Log("^Date;Time;User;Application;Class;Component;Message;Remark;" + Fields +
                       R"(Freeze;;The application has not responded for 1 s(\r\n#[0-9]+ [^ ;\r\n]+\+0x[0-9a-f]+)+)" +
                       R"((\r\n[^ ;\r\n]+ \(build-id [0-9a-f]+\))+;r;)" +
                       Fields + R"(Freeze;;Responding again after [2-4]\.[0-9] s;r;\r\n$)");
  EXPECT_TRUE(std::regex_search(Text, Log)) << Text;
}

TEST_F(DemoTest, RejectsAFormItCannotRead) {
  std::ofstream(Dir / "bad.dfm") << "object MainForm: TDemoForm\n  Bogus = 1\nend\n";
  TRunResult R = RunProcess({Exe, "--form", Dir / "bad.dfm"});
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_FALSE(fs::exists(Dir / "Quarvel.txt"));
}

// The HTML log opened in a real browser: a message carrying markup shows as text, and
// nothing it holds becomes an element of the page.
TEST_F(DemoTest, HtmlLogShowsMarkupAsTextInBrowser) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_FAIL() << "chromium is not installed (scripts/deps.sh test)";
  const std::string Message =
      "<script>document.title='owned'</script><img src=x onerror=\"document.body.id='owned'\">\"&";
  TRunResult R = RunProcess({Exe, "--html", "--raise", Message, "--raise", "plain second", "--remark", "a<b"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;

  const std::string Profile = Dir / "profile";
  TRunResult Dom = RunProcess({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--user-data-dir=" + Profile, "--dump-dom",
                  "file://" + Dir / "Quarvel.htm"},
                 {.Env = {}, .QuietStderr = true});
  ASSERT_EQ(Dom.ExitCode, 0);
  const std::string& D = Dom.Out;

  auto Count = [&](const std::string& Needle) {
    std::size_t N = 0;
    for (std::size_t P = D.find(Needle); P != std::string::npos; P = D.find(Needle, P + 1)) ++N;
    return N;
  };
  EXPECT_EQ(Count("<script"), 0u) << D;
  EXPECT_EQ(Count("<img"), 0u) << D;
  EXPECT_EQ(Count("owned\""), 0u) << "no handler ran: " << D;
  EXPECT_NE(D.find("<title>Quarvel - quarvel-demo Exception List</title>"), std::string::npos) << D;
  EXPECT_EQ(Count("<table"), 1u);
  EXPECT_EQ(Count("<tr>"), 3u) << "a header row and two data rows: " << D;
  EXPECT_EQ(Count("<th>"), 8u);
  EXPECT_EQ(Count("<td>"), 16u);
  // The serialised DOM escapes text again: the message came through as one text node.
  EXPECT_NE(D.find("<td>&lt;script&gt;document.title='owned'&lt;/script&gt;&lt;img src=x onerror=\"document.body.id='owned'\"&gt;\"&amp;</td>"),
            std::string::npos)
      << D;
  EXPECT_NE(D.find("<td>a&lt;b</td></tr>"), std::string::npos) << D;
  EXPECT_NE(D.find("<td>plain second</td>"), std::string::npos) << D;
}

}  // namespace
