// Rows that arrive one per pass of the event loop: the grid reads right at once, the
// view hears of them in batches, at most about 30 times a second. Stacks: a row keeps its
// frames, and their names are looked up when someone looks at the row.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <memory>

#include "WindowFixture.h"
#include "vcl/core/StackText.h"
#include "vcl/core/Stacks.h"

namespace {

using quarvel_test::TListWindow;
using quarvel_test::WindowTest;

// Counts the paintings of a widget.
struct TPaints : QObject {
  int Count = 0;
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::Paint) ++Count;
    return false;
  }
};

using WindowPace = WindowTest;

TEST_F(WindowPace, RowsArrivingOnePerLoopPassAllAppearInOrderAndTheViewHearsOfThemInBatches) {
  Raise("row 1");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return W.View()->isVisible(); }));
  QCoreApplication::processEvents();
  TPaints Paints;
  W.View()->viewport()->installEventFilter(&Paints);
  QSignalSpy Inserted(W.View()->model(), &QAbstractItemModel::rowsInserted);

  constexpr int Rows = 400;
  QElapsedTimer Clock;
  Clock.start();
  for (int N = 2; N <= Rows; ++N) {
    Raise("row " + std::to_string(N));
    // The grid and the count read right at once, whatever the view has heard.
    ASSERT_EQ(W.Grid->RowCount(), N + 1);
    ASSERT_EQ(W.Grid->Row(), N);
    ASSERT_EQ(W.Grid->Cells(VmExcept::fdMessage, N), "row " + std::to_string(N));
    ASSERT_EQ(W.Count(), "Records: " + std::to_string(N));
    QCoreApplication::processEvents();
  }
  const qint64 Elapsed = Clock.elapsed();
  // At most one showing per 1/30 s, and one started at the last row.
  const qint64 Bound = Elapsed / 33 + 2;
  EXPECT_LE(Inserted.count(), Bound) << Elapsed << " ms";
  EXPECT_LE(Paints.Count, Bound + 1) << Elapsed << " ms";

  // Once the pacing timer has fired, the view shows every row, in order, the last one
  // selected, and the status bar the count.
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return W.View()->model()->rowCount() == Rows; }));
  QCoreApplication::processEvents();
  EXPECT_GE(Inserted.count(), 1);
  for (int R = 0; R < Rows; ++R)
    ASSERT_EQ(W.View()->model()->index(R, VmExcept::fdMessage).data().toString().toStdString(),
              "row " + std::to_string(R + 1));
  EXPECT_EQ(W.View()->currentIndex().row(), Rows - 1);
  EXPECT_TRUE(W.View()->selectionModel()->isRowSelected(Rows - 1, {}));
  EXPECT_EQ(W.PanelLabels()[1], "Records: " + std::to_string(Rows));
  W.View()->viewport()->removeEventFilter(&Paints);
}

// ---- stacks

bool LibDwLoaded() {
  void* Lib = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (Lib) ::dlclose(Lib);
  return Lib != nullptr;
}

class WindowStacks : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    vcl::Application->SetStackCapture(true);
  }
  void TearDown() override {
    vcl::Application->SetStackCapture(false);
    WindowTest::TearDown();
  }
};

// The stack's names come from libdw, loaded by the first lookup of the process; each test
// runs in a process of its own.
TEST_F(WindowStacks, RowKeepsItsFramesAndNamesThemOnlyWhenLookedAt) {
  if (LibDwLoaded()) GTEST_SKIP() << "a stack was named before in this process";
  std::vector<std::shared_ptr<const vcl::TStackFrames>> Frames;
  for (const char* M : {"first", "second", "third"}) {
    Raise(M);
    ASSERT_NE(Hub->ExceptionFrames(), nullptr);
    Frames.push_back(Hub->ExceptionFrames());
  }
  TListWindow W = Window();
  ASSERT_TRUE(W);
  ASSERT_EQ(W.Grid->RowCount(), 4);
  EXPECT_FALSE(LibDwLoaded()) << "recording named the stacks";

  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return W.View()->model()->rowCount() == 3; }));
  const std::string Second = vcl::StackText(*Frames[1]);
  ASSERT_THAT(Second, ::testing::StartsWith("#0 "));
  // The tooltip: the cell's value, then the row's stack, each line as far as the screen's
  // width shows it.
  const QModelIndex Cell = W.View()->model()->index(1, VmExcept::fdMessage);
  const std::string Tip = W.View()->model()->data(Cell, Qt::ToolTipRole).toString().toStdString();
  ASSERT_THAT(Tip, ::testing::StartsWith("second\n\n#0 "));
  std::string FirstFrame = Tip.substr(8, Tip.find('\n', 8) - 8);
  if (FirstFrame.ends_with("\xE2\x80\xA6")) FirstFrame.resize(FirstFrame.size() - 3);
  EXPECT_THAT(Second, ::testing::StartsWith(FirstFrame));
  EXPECT_EQ(W.Grid->RowHint(2), Second);

  // The details box of another row, not looked at before.
  const std::string Third = vcl::StackText(*Frames[2]);
  quarvel_test::TBoxAnswerer Answer(quarvel_test::TAnswer{quarvel_test::TAnswerKind::Press, QMessageBox::Ok});
  W.Grid->SetRow(3);
  emit W.View()->doubleClicked(W.View()->model()->index(2, VmExcept::fdMessage));
  ASSERT_EQ(Answer.Seen().size(), 1u);
  EXPECT_EQ(Answer.Seen()[0].Title, "Exception details");
  // The box cuts long lines; the message, then after the fields a frame's beginning as it is.
  EXPECT_THAT(Answer.Seen()[0].Text, ::testing::StartsWith("third\n\n"));
  EXPECT_THAT(Answer.Seen()[0].Text,
              ::testing::HasSubstr("\n\nStack:\n" + Third.substr(0, std::min<std::size_t>(Third.find('\n'), 60))));
  EXPECT_EQ(W.Grid->RowHint(3), Third);
  EXPECT_EQ(W.Grid->RowHint(1), vcl::StackText(*Frames[0]));
}

}  // namespace
