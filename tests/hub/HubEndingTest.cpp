// The process asked to end while its exception box waits and exceptions wait behind it:
// every one of them is in the log, in the order raised, and the process ends as it
// would have (the signal's status, exec's return, exit's code, the abort), without
// waiting for a user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "HubFixture.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace hubtest {
namespace {

namespace fs = std::filesystem;
using VmExcept::fdClass;
using VmExcept::fdMessage;

struct TEndingCase {
  const char* Mode;
  int Waiting;     // exceptions raised behind the box before the end
  int Signal;      // the signal that ends the child, or 0
  int ExitCode;    // when it exits
  bool Terminate;  // a last record of the exception nothing caught
};

void PrintTo(const TEndingCase& C, std::ostream* Os) { *Os << C.Mode << "/" << C.Waiting; }

class HubEnding : public ::testing::TestWithParam<TEndingCase> {
 protected:
  quarvel_test::TTempDir Dir;
};

TEST_P(HubEnding, EveryExceptionIsRecordedInOrderAndTheProcessEndsAsItWould) {
  const TEndingCase& C = GetParam();
  const fs::path Log = Dir / "log.txt";
  quarvel_test::TRunOptions Options;
  Options.Env["QT_QPA_PLATFORM"] = "offscreen";
  Options.Env["ASAN_OPTIONS"] = "handle_abort=0:detect_leaks=0";
  Options.QuietStderr = true;
  Options.KillAfterSeconds = 60;
  const quarvel_test::TRunResult R =
      quarvel_test::RunProcess({QUARVEL_ENDING_CHILD, C.Mode, Log.string(), std::to_string(C.Waiting)}, Options);

  ASSERT_NE(R.Signal, SIGKILL) << "the child waited (for a user) instead of ending";
  EXPECT_EQ(R.Signal, C.Signal);
  if (!C.Signal) {
    EXPECT_EQ(R.ExitCode, C.ExitCode);
  }
  std::vector<std::string> Expected{"first"};
  for (int I = 0; I < C.Waiting; ++I) Expected.push_back("w" + std::to_string(I));
  if (C.Terminate) Expected.push_back("nobody catches this");
  std::vector<std::string> Messages;
  const std::vector<TRecord> Records = ReadTextLog(Log);
  for (const TRecord& Rec : Records) Messages.push_back(Rec[fdMessage]);
  EXPECT_EQ(Messages, Expected);
  if (C.Terminate && !Records.empty()) {
    EXPECT_EQ(Records.back()[fdClass], "std::terminate");
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, HubEnding,
                         ::testing::Values(TEndingCase{"sigterm", 0, SIGTERM, 0, false},
                                           TEndingCase{"sigterm", 100, SIGTERM, 0, false},
                                           TEndingCase{"sighup", 3, SIGHUP, 0, false},
                                           TEndingCase{"sigint", 3, SIGINT, 0, false},
                                           TEndingCase{"quit", 100, 0, 0, false},
                                           TEndingCase{"exit", 100, 0, 1, false},
                                           TEndingCase{"terminate", 100, SIGABRT, 0, true},
                                           TEndingCase{"terminate-thread", 100, SIGABRT, 0, true}),
                         [](const auto& Info) {
                           std::string Name = std::string(Info.param.Mode) + std::to_string(Info.param.Waiting);
                           std::erase(Name, '-');
                           return Name;
                         });

}  // namespace
}  // namespace hubtest
