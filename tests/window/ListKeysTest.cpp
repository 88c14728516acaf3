// Copying from the list window and its keys, on the real widgets and the real clipboard:
// Ctrl+C and the context menu, Enter, Tab, Escape, and where the focus goes after a box.
#include <gmock/gmock.h>

#include <QClipboard>
#include <QMenu>
#include <QTest>

#include "WindowFixture.h"

namespace {

using quarvel_test::TAnswer;
using quarvel_test::TAnswerKind;
using quarvel_test::TBoxAnswerer;
using quarvel_test::TListWindow;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The marker that a shortened display carries, as the exception box test below shows with its own
// text; copy tests check that the copied text has none of it, so what was copied cannot be the
// shortened form.
const std::string Ellipsis = "\xE2\x80\xA6";

// Longer than a cell, a box and a tooltip show: what is copied must be all of it.
std::string LongMessage() {
  // A first line of 3000 characters, then 40 numbered lines and a final "end" with no newline
  // after it; each call builds the same string, so tests compare against a fresh call.
  std::string M = "Overflow in " + std::string(3000, 'x') + "\n";
  for (int I = 0; I < 40; ++I) M += "line " + std::to_string(I) + "\n";
  return M + "end";
}

// Reads whatever text the system clipboard holds now; tests clear or seed it first so that an old
// value cannot pass.
std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }

class ListKeys : public quarvel_test::WindowTest {
 protected:
  // Stack capture is an application-wide setting that ListMenu turns on for some cases, so it is
  // switched off before the base teardown restores the rest.
  void TearDown() override {
    vcl::Application->SetStackCapture(false);
    WindowTest::TearDown();
  }

  // The list window, active, its grid with the focus and the view up to date.
  TListWindow Ready() {
    // The grid counts its fixed header row and the model does not, so three raised rows give a
    // grid RowCount of 4 and a model of 3; the wait covers the view's paced updates lagging behind
    // the grid.
    TListWindow W = Window();
    EXPECT_TRUE(W);
    if (!W) return W;
    EXPECT_TRUE(quarvel_test::ProcessEventsUntil(
        [&] { return W.View()->model()->rowCount() == W.Grid->RowCount() - 1; }));
    // Activation is requested twice and then awaited, so the key clicks and focus checks that
    // follow run against the active list window.
    W.Form->Handle()->activateWindow();
    QApplication::setActiveWindow(W.Form->Handle());
    EXPECT_TRUE(QTest::qWaitForWindowActive(W.Form->Handle()));
    W.View()->setFocus();
    return W;
  }

  // The row's fields as the record has them, tab-separated.
  static std::string Fields(const TListWindow& W, int Row) {
    std::string S;
    // Grid rows count the header as row 0, so Row 1 is the first record; a tab goes before every
    // field but the first.
    for (int C = 0; C < VmExcept::FieldCount; ++C) S += (C ? "\t" : "") + W.Grid->Cells(C, Row);
    return S;
  }

  // The context menu opened on a row as the right mouse button opens it.
  static QMenu* MenuOn(const TListWindow& W, int Row) {
    // Model rows are one behind grid rows because of the header, hence Row - 1; the centre of the
    // Message cell is the point the menu is opened at.
    const QRect Cell = W.View()->visualRect(W.View()->model()->index(Row - 1, VmExcept::fdMessage));
    // Emitting the view's signal reaches the same handler that a right click reaches, with no real
    // mouse event needed.
    emit W.View()->customContextMenuRequested(Cell.center());
    QMenu* Menu = nullptr;
    // The menu is looked up among the view's children and polled until visible; on timeout this
    // may return nullptr or a hidden menu, and callers assert on it.
    quarvel_test::ProcessEventsUntil([&] { return (Menu = W.View()->findChild<QMenu*>()) && Menu->isVisible(); });
    return Menu;
  }

  // Compares the whole caption, accelerator ampersand included, such as "Copy &Row"; returns
  // nullptr when no action matches.
  static QAction* Item(QMenu* Menu, const std::string& Caption) {
    for (QAction* A : Menu->actions())
      if (A->text().toStdString() == Caption) return A;
    return nullptr;
  }
};

TEST_F(ListKeys, CtrlCCopiesTheSelectedRowsWholeWithEveryField) {
  Raise("short one");
  Raise(LongMessage());
  Raise("not selected");
  TListWindow W = Ready();
  ASSERT_TRUE(W);
  QItemSelectionModel* Selection = W.View()->selectionModel();
  // Model rows 0 and 1 are grid rows 1 and 2, the short and the long message; the third row stays
  // unselected so the copy must follow the selection.
  Selection->select(W.View()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Selection->select(W.View()->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Clearing first means an empty result, not an old value, shows when Ctrl+C copied nothing.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(W.View(), Qt::Key_C, Qt::ControlModifier);
  const std::string Copied = Clipboard();
  // Rows are joined by a single newline with none at the end, each holding all FieldCount fields.
  EXPECT_EQ(Copied, Fields(W, 1) + "\n" + Fields(W, 2));
  // The long message must appear with all its inner newlines, between the component name and the
  // remark that the fixture set.
  EXPECT_THAT(Copied, HasSubstr("\tSaveButton\t" + LongMessage() + "\tbuild 42"));
  EXPECT_THAT(Copied, Not(HasSubstr(Ellipsis)));
  EXPECT_THAT(Copied, Not(HasSubstr("not selected")));
}

struct TMenuCase {
  const char* Name;
  // Whether stack capture is on while the rows are raised.
  bool Stacks;
  std::string Caption;
  // The expected enabled state of the item; when false the test ends after checking it, so
  // Expected may be null.
  bool Enabled;
  // What the item puts on the clipboard, from the row's record.
  std::function<std::string(const TListWindow&, int Row)> Expected;
};

class ListMenu : public ListKeys, public ::testing::WithParamInterface<TMenuCase> {};

TEST_P(ListMenu, ItemCopiesItsPartOfTheRowItWasOpenedOn) {
  const TMenuCase& C = GetParam();
  vcl::Application->SetStackCapture(C.Stacks);
  Raise("first");
  Raise(LongMessage());
  Raise("third");
  TListWindow W = Ready();
  ASSERT_TRUE(W);
  // The current row is moved to 3 while the menu opens on row 2, so the copied text must come from
  // the row the menu was opened on.
  W.Grid->SetRow(3);
  QMenu* Menu = MenuOn(W, 2);
  ASSERT_TRUE(Menu);
  std::vector<std::string> Captions;
  for (QAction* A : Menu->actions()) Captions.push_back(A->text().toStdString());
  // The same three items in this order in every case, whether or not stacks are captured.
  EXPECT_THAT(Captions, ::testing::ElementsAre("Copy &Row", "Copy &Message", "Copy &Stack"));
  QAction* Action = Item(Menu, C.Caption);
  ASSERT_TRUE(Action);
  EXPECT_EQ(Action->isEnabled(), C.Enabled);
  if (!C.Enabled) return;
  // Seeding a known value means an item that writes nothing leaves text that cannot equal
  // Expected.
  QGuiApplication::clipboard()->setText("before");
  Action->trigger();
  QApplication::processEvents();
  const std::string Expected = C.Expected(W, 2);
  // A non-empty expectation keeps an empty clipboard from matching by accident.
  EXPECT_FALSE(Expected.empty());
  EXPECT_EQ(Clipboard(), Expected);
}

// Four cases, each test named from its Name field.
INSTANTIATE_TEST_SUITE_P(
    Items, ListMenu,
    ::testing::Values(
        TMenuCase{"Row", false, "Copy &Row", true,
                  [](const TListWindow& W, int R) {
                    std::string S;
                    for (int C = 0; C < VmExcept::FieldCount; ++C) S += (C ? "\t" : "") + W.Grid->Cells(C, R);
                    return S;
                  }},
        TMenuCase{"Message", false, "Copy &Message", true, [](const TListWindow&, int) { return LongMessage(); }},
        TMenuCase{"StackWithoutStacks", false, "Copy &Stack", false, nullptr},
        TMenuCase{"Stack", true, "Copy &Stack", true,
                  [](const TListWindow& W, int R) {
                    // With capture on, the row hint holds the stack text, whose first line begins
                    // with the first frame.
                    EXPECT_THAT(W.Grid->RowHint(R), StartsWith("#0 "));
                    return W.Grid->RowHint(R);
                  }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Enter opens the row's details in the real box, stacks or not; its Copy button and
// Ctrl+C give the whole record, and the focus is back on the list when it closes.
TEST_F(ListKeys, EnterOpensTheDetailsWhoseCopyGivesTheWholeRecordThenTheListHasTheFocus) {
  Raise("first");
  Raise(LongMessage());
  TListWindow W = Ready();
  ASSERT_TRUE(W);
  // Row 2 holds the long message; Enter opens the details of the current row.
  W.Grid->SetRow(2);
  std::string ByButton, ByKeys;
  bool StayedUp = false;
  // Runs while the box is up: clicks the button whose object name is "copy", notes whether the box
  // stayed visible, sends Ctrl+C to the focused widget or else the box, then closes it with Ok.
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    QGuiApplication::clipboard()->clear();
    if (auto* Copy = Box.findChild<QPushButton*>("copy")) Copy->click();
    ByButton = Clipboard();
    StayedUp = Box.isVisible();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Box.focusWidget() ? Box.focusWidget() : &Box, Qt::Key_C, Qt::ControlModifier);
    ByKeys = Clipboard();
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  QTest::keyClick(W.View(), Qt::Key_Return);
  // The box must first be seen and then gone before the focus can be checked.
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return !Answerer.Seen().empty(); }));
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(Answerer.Seen()[0].Title, "Exception details");
  EXPECT_TRUE(StayedUp) << "Copy leaves the box up";
  // The record starts with the whole message and a blank line, then one "Name: value" line per
  // field.
  EXPECT_THAT(ByButton, StartsWith(LongMessage() + "\n\n"));
  for (const char* Field : {"Date: ", "Time: ", "User: ", "Application: "})
    EXPECT_THAT(ByButton, HasSubstr(std::string("\n") + Field)) << Field;
  EXPECT_THAT(ByButton, HasSubstr("\nClass: TButton\nComponent: SaveButton\n"));
  EXPECT_THAT(ByButton, HasSubstr("\nRemark: build 42\n"));
  EXPECT_THAT(ByButton, Not(HasSubstr(Ellipsis)));
  EXPECT_EQ(ByKeys, ByButton);
  // Polled, because the focus may return only after further events are processed.
  EXPECT_TRUE(quarvel_test::ProcessEventsUntil([&] { return QApplication::focusWidget() == W.View(); }))
      << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  EXPECT_EQ(QApplication::activeWindow(), W.Form->Handle());
}

TEST_F(ListKeys, FocusIsBackOnTheListAfterTheClearQuestion) {
  Raise("one");
  TListWindow W = Ready();
  ASSERT_TRUE(W);
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::No});
  // Alt+C is the Clear button's shortcut; the answer No leaves the rows in place.
  QTest::keyClick(W.Form->Handle(), Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return !Answerer.Seen().empty(); }));
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }));
  EXPECT_TRUE(quarvel_test::ProcessEventsUntil([&] { return QApplication::focusWidget() == W.View(); }));
  EXPECT_EQ(QApplication::activeWindow(), W.Form->Handle());
}

struct TTabCase {
  const char* Name;
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
};

class ListTab : public ListKeys, public ::testing::WithParamInterface<TTabCase> {};

TEST_P(ListTab, MovesBetweenTheGridAndTheClearButton) {
  Raise("one");
  Raise("two");
  TListWindow W = Ready();
  ASSERT_TRUE(W);
  ASSERT_EQ(QApplication::focusWidget(), W.View());
  // With the grid and Clear as the only stops, one press moves to Clear and a second comes back;
  // Backtab is sent with Shift as a keyboard sends it.
  QTest::keyClick(W.View(), GetParam().Key, GetParam().Modifiers);
  EXPECT_EQ(QApplication::focusWidget(), W.ClearWidget());
  QTest::keyClick(W.ClearWidget(), GetParam().Key, GetParam().Modifiers);
  EXPECT_EQ(QApplication::focusWidget(), W.View());
  // Three is the header plus the two rows, so the key on Clear did not clear anything.
  EXPECT_EQ(W.Grid->RowCount(), 3) << "nothing else happened";
}

INSTANTIATE_TEST_SUITE_P(Keys, ListTab,
                         ::testing::Values(TTabCase{"Tab", Qt::Key_Tab, Qt::NoModifier},
                                           TTabCase{"ShiftTab", Qt::Key_Backtab, Qt::ShiftModifier}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ListKeys, EscapeHidesTheWindowAndTheNextRowShowsItAgain) {
  Raise("one");
  TListWindow W = Ready();
  ASSERT_TRUE(W);
  QTest::keyClick(W.View(), Qt::Key_Escape);
  // Escape hides the window without releasing it; the next row shows it again with the old row
  // kept.
  EXPECT_TRUE(quarvel_test::ProcessEventsUntil([&] { return !W.Form->Visible(); }));
  Raise("two");
  EXPECT_TRUE(W.Form->Visible());
  EXPECT_EQ(W.Grid->RowCount(), 3) << "hidden, kept with its rows";
}

// The exception box: its Copy gives the hub's whole record of the exception it shows,
// not the beginning that it shows.
TEST_F(ListKeys, ExceptionBoxCopiesTheWholeRecordOfItsException) {
  vcl::Application->Initialize();  // the platform's own display: the modal exception box
  std::string Copied, Shown;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    Shown = Box.text().toStdString();
    QGuiApplication::clipboard()->clear();
    if (auto* Copy = Box.findChild<QPushButton*>("copy")) Copy->click();
    Copied = Clipboard();
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  Raise(LongMessage());
  // No waiting here: the modal box is shown and answered within Raise, so Seen is filled by the
  // time it returns.
  ASSERT_FALSE(Answerer.Seen().empty());
  EXPECT_THAT(Shown, HasSubstr(Ellipsis)) << "the box shows the beginning";
  EXPECT_THAT(Copied, StartsWith(LongMessage() + "\n\nDate: "));
  EXPECT_THAT(Copied, HasSubstr("\nClass: TButton\nComponent: SaveButton\n"));
  EXPECT_THAT(Copied, Not(HasSubstr(Ellipsis)));
  TListWindow W = Window();
  ASSERT_TRUE(W);
  // The date in the copy equals the grid's date cell for row 1, so the box and the list hold one
  // and the same record.
  EXPECT_THAT(Copied, HasSubstr("\nDate: " + W.Grid->Cells(VmExcept::fdDate, 1) + "\n"));
}

}  // namespace
