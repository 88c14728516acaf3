// The Clear button's question, asked through the real modal message box and answered
// from a timer while it waits, as a user answers it.
#include <QSignalSpy>
#include <QTest>

#include "WindowFixture.h"
#include "vcl/visual/ExtCtrls.h"

namespace {

using quarvel_test::TAnswer;
using quarvel_test::TAnswerKind;
using quarvel_test::TBoxAnswerer;
using quarvel_test::TListWindow;
using quarvel_test::WindowTest;

class ClearQuestion : public WindowTest {
 protected:
  // Clicks Clear as the user does and waits until the question was answered.
  void ClickClear(const TListWindow& W, TBoxAnswerer& Answerer) {
    // The count is taken before the click so the wait below sees only this click's answer, even
    // when one answerer is reused: on a second click `Before` is 1 and the wait ends at 2.
    const std::size_t Before = Answerer.Seen().size();
    W.ClearWidget()->click();
    ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return Answerer.Seen().size() > Before; }));
    // Waiting for the box to close makes the caller's checks see the list after the answer, not
    // while the question is still up.
    ASSERT_TRUE(quarvel_test::ProcessEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    QApplication::processEvents();
  }

  // A blank list is the header in row 0 plus one empty selected data row, so the grid has 2 rows,
  // and both the count label and panel 1 read "Records: 0".
  void ExpectBlank(const TListWindow& W) {
    EXPECT_EQ(W.Grid->RowCount(), 2);
    EXPECT_EQ(W.Grid->Row(), 1);
    EXPECT_EQ(W.Row(1), "||||||||");
    EXPECT_EQ(W.Count(), "Records: 0");
    EXPECT_EQ(W.PanelLabels()[1], "Records: 0");
    // Clearing empties only data rows, so all eight header cells must keep their text.
    for (int C = 0; C < 8; ++C) EXPECT_FALSE(W.Grid->Cells(C, 0).empty()) << "header untouched";
  }
};

// The answer is No, so only the question's title, text, icon, buttons and default are checked.
TEST_F(ClearQuestion, AsksDeleteAllRecordsWithYesNoCancelAndTheQuestionIcon) {
  Raise("one");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  TBoxAnswerer Answerer({TAnswerKind::Press, QMessageBox::No});
  ClickClear(W, Answerer);
  ASSERT_EQ(Answerer.Seen().size(), 1u);
  const quarvel_test::TBoxSeen& Box = Answerer.Seen()[0];
  EXPECT_EQ(Box.Title, "Question");
  EXPECT_EQ(Box.Text, "Delete all records?");
  EXPECT_EQ(Box.Icon, QMessageBox::Question);
  EXPECT_EQ(Box.Buttons, (std::vector<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}));
  EXPECT_EQ(Box.Default, QMessageBox::Yes);
}

// `Name` becomes the test's name suffix through the lambda given to the suite; `Clears` says
// whether the list must end blank.
struct TAnswerCase {
  const char* Name;
  TAnswer Answer;
  bool Clears;
};

class ClearAnswers : public ClearQuestion, public ::testing::WithParamInterface<TAnswerCase> {};

// Three records make 4 grid rows (header plus three). After Yes, the next raise fills the blank
// row 1 instead of appending, so the grid stays at 2 rows.
TEST_P(ClearAnswers, OnlyYesClears) {
  for (const char* M : {"one", "two", "three"}) Raise(M);
  TListWindow W = Window();
  ASSERT_TRUE(W);
  TBoxAnswerer Answerer(GetParam().Answer);
  ClickClear(W, Answerer);
  if (GetParam().Clears) {
    ExpectBlank(W);
    Raise("after");
    EXPECT_EQ(W.Grid->RowCount(), 2) << "fills the blank row, adds none";
    EXPECT_EQ(W.Grid->Cells(6, 1), "after");
    EXPECT_EQ(W.Count(), "Records: 1");
  } else {
    // Any answer but Yes leaves the rows as they were, with the last row 3 still selected.
    EXPECT_EQ(W.Grid->RowCount(), 4);
    EXPECT_EQ(W.Grid->Cells(6, 3), "three");
    EXPECT_EQ(W.Grid->Row(), 3);
    EXPECT_EQ(W.Count(), "Records: 3");
  }
}

// Close and Escape dismiss the box without pressing a button, so they carry `NoButton`; of the
// five answers, only Yes clears.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClearAnswers,
    ::testing::Values(TAnswerCase{"Yes", {TAnswerKind::Press, QMessageBox::Yes}, true},
                      TAnswerCase{"No", {TAnswerKind::Press, QMessageBox::No}, false},
                      TAnswerCase{"Cancel", {TAnswerKind::Press, QMessageBox::Cancel}, false},
                      TAnswerCase{"ClosedWithoutAnswer", {TAnswerKind::Close, QMessageBox::NoButton}, false},
                      TAnswerCase{"Escape", {TAnswerKind::Escape, QMessageBox::NoButton}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Many rows the view shows: the view hears of the clearing once, as one removal, and
// shows the blank row selected.
TEST_F(ClearQuestion, ClearOfManyShownRowsReachesTheViewAsOneRemoval) {
  constexpr int Rows = 2000;
  for (int N = 1; N <= Rows; ++N) Raise("row " + std::to_string(N));
  TListWindow W = Window();
  ASSERT_TRUE(W);
  // The view's model has no header row, so its row count equals `Rows` while the grid holds `Rows`
  // + 1.
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return W.View()->model()->rowCount() == Rows; }));
  // The spy is attached only after the view is full, so only the removals caused by clearing are
  // counted.
  QSignalSpy Removed(W.View()->model(), &QAbstractItemModel::rowsRemoved);
  TBoxAnswerer Answerer({TAnswerKind::Press, QMessageBox::Yes});
  ClickClear(W, Answerer);
  ExpectBlank(W);
  ASSERT_EQ(Removed.count(), 1);
  // Model row 0 is kept and emptied, so with 2000 rows the single removal spans rows 1 to 1999.
  EXPECT_EQ(Removed[0][1].toInt(), 1);
  EXPECT_EQ(Removed[0][2].toInt(), Rows - 1);
  EXPECT_EQ(W.View()->model()->rowCount(), 1);
  EXPECT_EQ(W.View()->model()->index(0, 6).data().toString().toStdString(), "");
  EXPECT_EQ(W.View()->currentIndex().row(), 0);
  EXPECT_TRUE(W.View()->selectionModel()->isRowSelected(0, {}));
}

TEST_F(ClearQuestion, ClearOfABlankListLeavesItBlank) {
  Raise("one");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  TBoxAnswerer Answerer({TAnswerKind::Press, QMessageBox::Yes});
  ClickClear(W, Answerer);
  ExpectBlank(W);
  // The second click asks again although the list is already blank, and Yes leaves it in the same
  // blank state.
  ClickClear(W, Answerer);
  ExpectBlank(W);
}

TEST_F(ClearQuestion, ClearingNeitherShowsTheWindowNorLooksAtActive) {
  Raise("one");
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  W.Form->Hide();
  // Both the hidden form and the inactive recorder must not stop Yes from clearing or make the
  // window appear.
  Recorder->SetActive(false);
  TBoxAnswerer Answerer({TAnswerKind::Press, QMessageBox::Yes});
  W.Clear->Click();  // the window is hidden: the click as the platform delivers it
  QApplication::processEvents();
  ExpectBlank(W);
  EXPECT_FALSE(W.Form->Visible());
}

TEST_F(ClearQuestion, AltCClicksClear) {
  Raise("one");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  W.Form->Handle()->activateWindow();
  QApplication::setActiveWindow(W.Form->Handle());
  // The form has to be the active window before the Alt+C key press is sent to it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.Form->Handle()));
  TBoxAnswerer Answerer({TAnswerKind::Press, QMessageBox::Yes});
  QTest::keyClick(W.Form->Handle(), Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return !Answerer.Seen().empty(); }));
  quarvel_test::ProcessEventsUntil([] { return QApplication::activeModalWidget() == nullptr; });
  ExpectBlank(W);
}

// A timer raises while the question waits: its row is appended (and the window shown)
// before the clearing starts, and Yes clears it too.
TEST_F(ClearQuestion, ExceptionArrivingWhileTheQuestionWaitsIsRecordedThenCleared) {
  Raise("one");
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  W.Form->Hide();

  // The timer starts disabled and is enabled by the answerer only once the question is up with 3
  // grid rows; it then disables itself, so it raises exactly once.
  vcl::TTimer Late(nullptr);
  Late.SetEnabled(false);
  Late.SetInterval(20);
  Late.SetOnTimer([&](vcl::TObject*) {
    Late.SetEnabled(false);
    NextMessage = "while asking";
    throw vcl::Exception("while asking");
  });
  bool SawRowWhileAsking = false, SawWindowWhileAsking = false;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    // Until the timer's row arrives (4 grid rows: header plus three), the answerer presses nothing
    // and returns false. Once it arrives, it notes what the window showed and presses Yes.
    if (!Late.Enabled() && W.Grid->RowCount() == 3) Late.SetEnabled(true);
    if (W.Grid->RowCount() < 4) return false;
    SawRowWhileAsking = W.Grid->Cells(6, 3) == "while asking" && W.Count() == "Records: 3";
    SawWindowWhileAsking = W.Form->Visible();
    Box.button(QMessageBox::Yes)->click();
    return true;
  });
  // The click is sent directly rather than through `ClickClear`, because the answerer itself
  // decides when to press Yes.
  W.Clear->Click();
  EXPECT_TRUE(SawRowWhileAsking);
  EXPECT_TRUE(SawWindowWhileAsking);
  ExpectBlank(W);
  EXPECT_EQ(Shown.back(), "while asking") << "dispatched with the timer as sender";
}

// The recorder is deleted while the question is open, so the later Yes must leave both records and
// all 3 grid rows in place.
TEST_F(ClearQuestion, ComponentDestroyedWhileTheQuestionWaitsChangesNothing) {
  Raise("one");
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    delete Recorder;
    Recorder = nullptr;
    Box.button(QMessageBox::Yes)->click();
    return true;
  });
  ClickClear(W, Answerer);
  EXPECT_EQ(W.Grid->RowCount(), 3);
  EXPECT_EQ(W.Count(), "Records: 2");
}

TEST_F(ClearQuestion, WindowReleasedWhileTheQuestionWaitsIsNotTouched) {
  Raise("one");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  // A `QPointer` follows the grid widget, so its destruction along with the form can be checked
  // after the answer.
  QPointer<QWidget> Grid = W.Grid->Handle();
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    delete W.Form;
    Box.button(QMessageBox::Yes)->click();
    return true;
  });
  ClickClear(W, Answerer);
  EXPECT_TRUE(Grid.isNull());
  // After the old window is gone, a new raise produces a fresh window whose first data row holds
  // the new message.
  Raise("after");
  TListWindow Fresh = Window();
  ASSERT_TRUE(Fresh);
  EXPECT_EQ(Fresh.Grid->Cells(6, 1), "after");
}

}  // namespace
