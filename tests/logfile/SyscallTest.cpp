// What a recording into a log as this process left it asks of the kernel, counted with
// strace around one recording of a process of its own: the calls the recording needs
// and no others. Each file is looked at once for each thing there is to know about it.
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "LogTestSupport.h"
#include "support/Process.h"

namespace logtest {
namespace {

using quarvel_test::RunProcess;
using quarvel_test::TRunResult;

constexpr const char* Strace = "/usr/bin/strace";

// The log's own part of one recording in place, each call once:
//   open the name without following it (O_PATH), its status, open it through that
//   descriptor for writing, close the first (4); the lock and its holder's mark (2);
//   the name's status once locked: still this file, and how it stands now (1);
//   the kernel's name of the file, the folder of the files beside it (1; no second
//   look when it is the path just seen);
//   the earlier version's journal, a leftover copy, the journal (3: one look each);
//   the head and the end as this process left them, the record, its flush (4);
//   the exact modification time and the status after it (2); the close (1).
constexpr int InPlaceCalls = 18;

struct TCall {
  std::string Name, Line;
  long Result = 0;
};

// The calls of the last traced recording, from the first that names Log on.
std::vector<TCall> LastRecording(const std::string& Trace, const std::string& Log) {
  std::istringstream In(Trace);
  std::vector<std::string> Lines;
  bool Inside = false;
  for (std::string Line; std::getline(In, Line);) {
    Line = std::regex_replace(Line, std::regex("^[0-9]+ +"), "");
    if (Line.find("/quarvel-trace-begin") != std::string::npos) {
      Lines.clear();
      Inside = true;
    } else if (Line.find("/quarvel-trace-end") != std::string::npos) {
      Inside = false;
    } else if (Inside) {
      Lines.push_back(Line);
    }
  }
  // The memory allocator's and a sanitizer's runtime's own calls are not the recording's.
  const std::set<std::string> Runtime = {"mmap", "munmap", "mprotect", "madvise", "brk", "mremap", "futex",
                                         "sched_yield", "rt_sigprocmask", "sigaltstack", "getpid", "gettid"};
  std::vector<TCall> Calls;
  const std::regex Call(R"(^([a-z0-9_]+)\(.*\)\s+=\s+(-?[0-9]+))");
  for (const std::string& Line : Lines) {
    if (Calls.empty() && Line.find('"' + Log + '"') == std::string::npos) continue;
    std::smatch M;
    if (std::regex_search(Line, M, Call) && !Runtime.contains(M[1])) Calls.push_back({M[1], Line, std::stol(M[2])});
  }
  return Calls;
}

std::string Listing(const std::vector<TCall>& Calls) {
  std::string Text;
  for (const TCall& C : Calls) (Text += "  ") += C.Line + "\n";
  return Text;
}

bool IsStat(const std::string& Name) {
  return Name == "newfstatat" || Name == "fstat" || Name == "stat" || Name == "lstat" || Name == "statx";
}

class InPlaceRecording : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::access(Strace, X_OK) != 0) GTEST_SKIP() << "strace is missing (scripts/deps.sh test installs it)";
  }
  TTempDir Dir;
};

TEST_P(InPlaceRecording, MakesOnlyTheCallsItNeeds) {
  const bool Html = GetParam();
  const std::string Log = Dir / (Html ? "app.htm" : "app.txt"), Trace = Dir / "trace.txt";
  // The leak checker cannot run under a tracer.
  const char* Asan = std::getenv("ASAN_OPTIONS");
  const TRunResult Run =
      RunProcess({Strace, "-f", "-qq", "-o", Trace, QUARVEL_RECORD_TRACED, Log, Html ? "html" : "text", "3"},
                 {.Env = {{"ASAN_OPTIONS", std::string(Asan ? Asan : "") + ":detect_leaks=0"}}});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Out;
  ASSERT_EQ(CrlfLines(ReadBytes(Log)).size(), Html ? 10u + 3u + 5u : 1u + 3u);
  const std::vector<TCall> Calls = LastRecording(ReadBytes(Trace), Log);
  ASSERT_FALSE(Calls.empty()) << "no recording traced";
  const std::string All = Listing(Calls);

  // The log's descriptors: the one naming it, and the one it is written through.
  std::set<long> LogFds;
  for (const TCall& C : Calls)
    if (C.Name == "openat" && C.Result >= 0 &&
        (C.Line.find('"' + Log + '"') != std::string::npos || C.Line.find("\"/proc/self/fd/") != std::string::npos))
      LogFds.insert(C.Result);
  // Looks at the log: by its name or through one of its descriptors, before and after
  // the record is written.
  int Before = 0, After = 0, Writes = 0;
  std::map<std::string, int> Beside;
  const std::regex OnFd(R"(^[a-z0-9_]+\(([0-9]+),)"), Quoted("\"([^\"]*)\"");
  for (const TCall& C : Calls) {
    if (C.Name == "pwrite64" || C.Name == "write") ++Writes;
    std::smatch M;
    const bool OnLog = C.Line.find('"' + Log + '"') != std::string::npos ||
                       (std::regex_search(C.Line, M, OnFd) && LogFds.contains(std::stol(M[1])));
    if (IsStat(C.Name) && OnLog) ++(Writes ? After : Before);
    if (std::regex_search(C.Line, M, Quoted) && std::string(M[1]).find(".quarvel-") != std::string::npos)
      ++Beside[M[1]];
  }
  EXPECT_LE(static_cast<int>(Calls.size()), InPlaceCalls) << All;
  EXPECT_EQ(Writes, 1) << "the record in one write\n" << All;
  EXPECT_LE(Before, 2) << "the log looked at more than once before opening it and once locked\n" << All;
  EXPECT_LE(After, 1) << All;
  // The earlier version's journal, a leftover copy and the journal: each looked for once,
  // and nothing removed that is not there.
  EXPECT_EQ(Beside.size(), 3u) << All;
  for (const auto& [Name, Looks] : Beside) EXPECT_EQ(Looks, 1) << Name << "\n" << All;
  for (const TCall& C : Calls) EXPECT_TRUE(C.Name != "unlink" && C.Name != "unlinkat") << C.Line;
  RecordProperty("calls", static_cast<int>(Calls.size()));
}

INSTANTIATE_TEST_SUITE_P(Formats, InPlaceRecording, testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Html" : "Text"; });

}  // namespace
}  // namespace logtest
