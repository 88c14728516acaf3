// Floods of exceptions with the real exception box (offscreen): one box at a time, the
// count of those waiting behind it, dismissing them or muting repeats, and the bound of
// the queue. Whatever is not shown is still recorded, in the order raised.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "HubFixture.h"
#include "support/ModalBoxes.h"
#include "vcl/core/Threads.h"

namespace hubtest {
namespace {

using ::testing::ElementsAre;
using VmExcept::fdClass;
using VmExcept::fdMessage;

std::vector<std::string> Messages(const std::vector<TRecord>& Log) {
  std::vector<std::string> M;
  for (const TRecord& R : Log) M.push_back(R[fdMessage]);
  return M;
}

// A worker that raises Count exceptions "w0", "w1", ... and hands each to the main thread.
std::thread Flood(int Count) {
  return std::thread([Count] {
    for (int I = 0; I < Count; ++I) vcl::GuardThread([I] { throw vcl::Exception("w" + std::to_string(I)); })();
  });
}

int VisibleBoxes() {
  int N = 0;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(W) && W->isVisible()) ++N;
  return N;
}

class HubStorm : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    vcl::Application->Initialize();  // the real exception box
    Hub->SetLogFile(NewFileRecorder());
    Hub->SetActive(true);
  }
  void TearDown() override {
    if (Worker.joinable()) Worker.join();
    vcl::Application->SetWaitingLimit(vcl::DefaultWaitingLimit);
    HubTest::TearDown();
  }
  std::vector<TRecord> Log() const { return ReadTextLog(Dir / "log.txt"); }
  static void Press(QMessageBox& Box, const char* Name) {
    if (auto* B = Box.findChild<QPushButton*>(Name)) B->click();
  }

  std::thread Worker;
  int MostBoxes = 0;
};

TEST_F(HubStorm, FloodWaitsBehindOneCountedBoxAndDismissAllRecordsItUnshown) {
  constexpr int Count = 1000;
  std::string CountText;
  quarvel_test::TBoxAnswerer Answer([&](QMessageBox& Box) {
    MostBoxes = std::max(MostBoxes, VisibleBoxes());
    if (Box.text() != "first") {
      Box.button(QMessageBox::Ok)->click();
      return true;
    }
    if (!Worker.joinable()) Worker = Flood(Count);
    // The user waits until the count has caught up, then dismisses the rest.
    if (vcl::Application->WaitingCount() < static_cast<std::size_t>(Count)) return false;
    QCoreApplication::processEvents();  // the count is shown at the box's next look
    if (!Box.informativeText().contains("1000 more")) return false;
    CountText = Box.informativeText().toStdString();
    Press(Box, "dismissAll");
    return true;
  });
  NewButton("FirstButton", "first")->Click();

  EXPECT_EQ(MostBoxes, 1);
  EXPECT_EQ(CountText, "1000 more exceptions are waiting: OK shows the next one.");
  EXPECT_EQ(Answer.Seen().size(), 1u) << "the dismissed ones opened boxes";
  std::vector<std::string> Expected{"first"};
  for (int I = 0; I < Count; ++I) Expected.push_back("w" + std::to_string(I));
  EXPECT_EQ(Messages(Log()), Expected);
  // Dismissing is for those that waited then: the next exception is shown again.
  NewButton("LaterButton", "later")->Click();
  EXPECT_EQ(Answer.Seen().size(), 2u);
  EXPECT_EQ(Log().size(), Count + 2u);
}

TEST_F(HubStorm, MutedRepeatsAreRecordedButNotShownOthersStillAre) {
  quarvel_test::TBoxAnswerer Answer([&](QMessageBox& Box) {
    if (Box.text() == "again")
      Press(Box, "muteRepeats");
    else
      Box.button(QMessageBox::Ok)->click();
    return true;
  });
  auto* Again = NewButton("AgainButton", "again");
  Again->Click();
  Again->Click();
  Again->Click();
  NewButton("OtherButton", "again")->Click();  // another sender: not a repeat
  NewButton("AgainButtonToo", "different")->Click();

  std::vector<std::string> Shown;
  for (const quarvel_test::TBoxSeen& S : Answer.Seen()) Shown.push_back(S.Text);
  EXPECT_THAT(Shown, ElementsAre("again", "again", "different"));
  EXPECT_THAT(Messages(Log()), ElementsAre("again", "again", "again", "again", "different"));
}

TEST_F(HubStorm, BeyondTheLimitExceptionsAreCountedInOneRecord) {
  vcl::Application->SetWaitingLimit(10);
  quarvel_test::TBoxAnswerer Answer([&](QMessageBox& Box) {
    if (!Worker.joinable()) Worker = Flood(25);
    if (Box.text() == "first" && vcl::Application->WaitingCount() < 11) return false;
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  NewButton("FirstButton", "first")->Click();

  const std::vector<TRecord> Records = Log();
  ASSERT_EQ(Records.size(), 12u);
  EXPECT_EQ(Records[1][fdMessage], "w0");
  EXPECT_EQ(Records[10][fdMessage], "w9");
  EXPECT_EQ(Records[11][fdClass], "TExceptionQueue");
  EXPECT_EQ(Records[11][fdMessage], "15 exceptions were not dispatched: more than 10 were waiting for the main thread");
}

// Several threads raise while boxes wait (each box's loop delivers the others' exceptions):
// every record is there, each thread's in the order it raised them (the list window gets
// its rows in the same dispatches), and no box ever opens inside another.
TEST_F(HubTest, EachThreadsRecordsKeepTheirOrderWhileBoxesWait) {
  constexpr int Threads = 4, Each = 300;
  Hub->SetLogFile(NewFileRecorder());
  auto* Window = new vmWindow::TVelmarWindow(Form.get());
  Window->SetActive(true);
  Hub->SetLogWindow(Window);
  Hub->SetActive(true);
  int Open = 0, MostOpen = 0;
  OnDisplay = [&](vcl::Exception&) {
    MostOpen = std::max(MostOpen, ++Open);
    // A box that waits a moment, delivering events meanwhile.
    for (int I = 0; I < 3; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    --Open;
  };
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([T] {
      for (int I = 0; I < Each; ++I)
        vcl::GuardThread([T, I] { throw vcl::Exception(std::to_string(T) + ":" + std::to_string(I)); })();
    });
  for (std::thread& W : Workers) W.join();
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return vcl::Application->WaitingCount() == 0 && Open == 0; }, 60000));
  vcl::CheckSynchronize();

  EXPECT_EQ(MostOpen, 1);
  std::vector<std::string> FromFile = Messages(ReadTextLog(Dir / "log.txt"));
  ASSERT_EQ(FromFile.size(), static_cast<std::size_t>(Threads * Each));
  std::vector<int> Next(Threads, 0);
  for (const std::string& M : FromFile) {
    const int T = std::stoi(M.substr(0, M.find(':')));
    const int I = std::stoi(M.substr(M.find(':') + 1));
    EXPECT_EQ(I, Next[T]) << "thread " << T << " out of order";
    Next[T] = I + 1;
  }
}

}  // namespace
}  // namespace hubtest
