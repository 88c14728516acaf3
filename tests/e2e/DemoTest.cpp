// The demo as a user runs it: a copy of the program in a folder of its own, so the log
// it writes beside itself is this test's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct TRun {
  int Status = -1;
  std::string Out;
};

// Runs Args[0] with the arguments, standard output captured, standard error passed on
// unless Quiet.
TRun RunProgram(const std::vector<std::string>& Args, bool Quiet = false) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  if (Quiet) posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid;
  int Err = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  TRun R;
  char Buf[4096];
  ssize_t N;
  while ((N = ::read(Pipe[0], Buf, sizeof Buf)) > 0) R.Out.append(Buf, static_cast<std::size_t>(N));
  ::close(Pipe[0]);
  if (Err == 0) ::waitpid(Pid, &R.Status, 0);
  return R;
}

std::string ReadAll(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("quarvel-e2e-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Exe = Dir / "quarvel-demo";
    fs::copy_file(QUARVEL_DEMO, Exe);
    fs::copy_file(QUARVEL_DEMO_FORM, Dir / "MainForm.dfm");
  }
  void TearDown() override { fs::remove_all(Dir); }

  fs::path Dir;
  fs::path Exe;
};

TEST_F(DemoTest, WritesTextLogBesideTheProgram) {
  TRun R = RunProgram({Exe.string(), "--raise", "Disk not ready", "--raise", "Second; failure", "--remark", "nightly"});
  ASSERT_TRUE(WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << R.Out;
  const fs::path Log = Dir / "Quarvel.txt";
  EXPECT_EQ(R.Out,
            "dispatched: \"Disk not ready\" from RaiseButton\n"
            "dispatched: \"Second; failure\" from RaiseButton\n"
            "log: " + Log.string() + "\n");

  std::string Text = ReadAll(Log);
  std::vector<std::string> Lines;
  for (std::size_t Start = 0, End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2)
    Lines.push_back(Text.substr(Start, End - Start));
  ASSERT_EQ(Text.size(), [&] { std::size_t N = 0; for (auto& L : Lines) N += L.size() + 2; return N; }())
      << "every line, the last one included, ends with CR LF";
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], "Date;Time;User;Application;Class;Component;Message;Remark;");
  const std::string Fields = R"(\d{4}-\d{2}-\d{2};\d{2}:\d{2}:\d{2};[^;]*;)";
  std::regex First(Fields + std::regex_replace(Exe.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   ";TButton;RaiseButton;Disk not ready;nightly;");
  EXPECT_TRUE(std::regex_match(Lines[1], First)) << Lines[1];
  EXPECT_TRUE(Lines[2].ends_with(";TButton;RaiseButton;Second; failure;nightly;")) << Lines[2];
}

TEST_F(DemoTest, RejectsAFormItCannotRead) {
  std::ofstream(Dir / "bad.dfm") << "object MainForm: TDemoForm\n  Bogus = 1\nend\n";
  TRun R = RunProgram({Exe.string(), "--form", (Dir / "bad.dfm").string()});
  ASSERT_TRUE(WIFEXITED(R.Status));
  EXPECT_EQ(WEXITSTATUS(R.Status), 1);
  EXPECT_FALSE(fs::exists(Dir / "Quarvel.txt"));
}

// The HTML log opened in a real browser: a message carrying markup shows as text, and
// nothing it holds becomes an element of the page.
TEST_F(DemoTest, HtmlLogShowsMarkupAsTextInBrowser) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_FAIL() << "chromium is not installed (scripts/deps.sh test)";
  const std::string Message =
      "<script>document.title='owned'</script><img src=x onerror=\"document.body.id='owned'\">\"&";
  TRun R = RunProgram({Exe.string(), "--html", "--raise", Message, "--raise", "plain second", "--remark", "a<b"});
  ASSERT_TRUE(WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << R.Out;

  const fs::path Profile = Dir / "profile";
  TRun Dom = RunProgram({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--user-data-dir=" + Profile.string(), "--dump-dom",
                  "file://" + (Dir / "Quarvel.htm").string()},
                 /*Quiet=*/true);
  ASSERT_TRUE(WIFEXITED(Dom.Status) && WEXITSTATUS(Dom.Status) == 0);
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
