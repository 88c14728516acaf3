// Building the list window, appending rows, and the window's life beside its component.
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "WindowFixture.h"
#include "vcl/core/SysUtils.h"
#include "vcl/visual/Graphics.h"

namespace {

using quarvel_test::TListWindow;
using quarvel_test::WindowTest;
using ::testing::ElementsAre;

// Column headers in grid order; the index of each also indexes TFlagCase.Flags and matches the
// order of the recorder's Write setters.
const std::vector<std::string> Labels{"Date", "Time", "User", "Application", "Class", "Component", "Message", "Remark"};

using WindowBuild = WindowTest;

TEST_F(WindowBuild, NoWindowBeforeTheFirstRecording) {
  EXPECT_FALSE(Window().Form);
  // The three components are the hub, the recorder and the button, so no window component has been
  // added yet.
  EXPECT_EQ(Main->ComponentCount(), 3);
}

TEST_F(WindowBuild, FirstExceptionBuildsTheWindowAndFillsRowOne) {
  Raise("Disk not ready");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  // Owned by the main form, which is how Window() finds it by name.
  EXPECT_EQ(W.Form->Owner(), Main.get());
  // The caption is built from a fixed prefix and the application title "shop" set in SetUp.
  EXPECT_EQ(W.Form->Caption(), "Quarvel - shop Exception List");
  EXPECT_EQ(W.Form->Handle()->windowTitle().toStdString(), "Quarvel - shop Exception List");
  EXPECT_TRUE(W.Form->Visible());
  EXPECT_TRUE(W.Form->Handle()->isVisible());

  EXPECT_EQ(W.Grid->ColCount(), 8);
  // Two rows: the fixed header row 0 and one record.
  EXPECT_EQ(W.Grid->RowCount(), 2);
  EXPECT_EQ(W.Grid->FixedRows(), 1);
  EXPECT_EQ(W.Grid->FixedCols(), 0);
  EXPECT_EQ(W.Grid->Row(), 1);
  for (int C = 0; C < 8; ++C) {
    EXPECT_EQ(W.Grid->Cells(C, 0), Labels[C]);
    EXPECT_EQ(W.View()->model()->headerData(C, Qt::Horizontal).toString().toStdString(), Labels[C]);
  }
  // The model has no header row, so one record is one model row; the first row is in the view at
  // once, without waiting for the pacing timer.
  EXPECT_EQ(W.View()->model()->rowCount(), 1);
  EXPECT_EQ(W.Grid->Cells(3, 1), vcl::Application->ExeName());
  EXPECT_EQ(W.Grid->Cells(2, 1), Hub->UserName());
  EXPECT_EQ(W.Grid->Cells(4, 1), "TButton");
  EXPECT_EQ(W.Grid->Cells(5, 1), "SaveButton");
  EXPECT_EQ(W.Grid->Cells(6, 1), "Disk not ready");
  EXPECT_EQ(W.Grid->Cells(7, 1), "build 42");
  // Only the shape is checked, since the values depend on the clock; each dot matches any
  // character.
  EXPECT_THAT(W.Grid->Cells(0, 1), ::testing::MatchesRegex(R"(....-..-..)"));
  EXPECT_THAT(W.Grid->Cells(1, 1), ::testing::MatchesRegex(R"(..:..:..)"));
  EXPECT_EQ(W.View()->model()->index(0, 6).data().toString().toStdString(), "Disk not ready");
  EXPECT_EQ(W.View()->currentIndex().row(), 0);
  EXPECT_TRUE(W.View()->selectionModel()->isRowSelected(0, {}));

  EXPECT_EQ(W.Count(), "Records: 1");
  // Panel 0 is empty because the Clear button lies over it; panel 2 shows the application title.
  EXPECT_THAT(W.PanelLabels(), ElementsAre("", "Records: 1", "Application: shop"));
  // The hub still hands each exception to the application's display, which the fixture records in
  // Shown.
  EXPECT_EQ(Shown, std::vector<std::string>{"Disk not ready"});
}

TEST_F(WindowBuild, WindowPartsAreSetUpAsBuilt) {
  // With poDesigned the left, top, height and width below are used as set; the next test shows
  // that without these settings the window is centred.
  Recorder->SetWindowDisplay(vcl::poDesigned);
  Recorder->SetWindowLeft(40);
  Recorder->SetWindowTop(30);
  Recorder->SetWindowHeight(300);
  Recorder->SetWindowWidth(700);
  Raise("x");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  QWidget* F = W.Form->Handle();
  EXPECT_EQ(W.Form->FormStyle(), vcl::fsStayOnTop);
  EXPECT_TRUE(F->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(W.Form->BorderStyle(), vcl::bsSizeToolWin);
  EXPECT_EQ(F->windowType(), Qt::Tool);
  EXPECT_LT(F->minimumWidth(), F->maximumWidth()) << "a sizeable tool window";
  EXPECT_EQ(W.Form->WindowState(), vcl::wsNormal);
  EXPECT_EQ(W.Form->Position(), vcl::poDesigned);
  EXPECT_EQ(W.Form->Left(), 40);
  EXPECT_EQ(W.Form->Top(), 30);
  EXPECT_EQ(W.Form->Height(), 300);
  EXPECT_EQ(W.Form->Width(), 700);

  EXPECT_EQ(W.Bar->Parent(), W.Form);
  EXPECT_EQ(W.Bar->Align(), vcl::alBottom);
  EXPECT_TRUE(W.Bar->SizeGrip());
  EXPECT_EQ(W.Bar->Height(), 22);
  // 300 - 22 = 278, so the 22-pixel bar ends at the form's bottom edge.
  EXPECT_EQ(W.Bar->Top(), 300 - 22) << "along the window's bottom edge";
  EXPECT_EQ(W.Bar->Width(), 700);
  EXPECT_TRUE(W.Bar->ControlStyle().Contains(vcl::csAcceptsControls));
  ASSERT_EQ(W.Bar->Panels()->Count(), 3);
  const struct {
    vcl::TAlignment Alignment;
    vcl::TStatusPanelBevel Bevel;
    int Width;
  } Panels[] = {{vcl::taCenter, vcl::pbNone, 50}, {vcl::taLeftJustify, vcl::pbLowered, 100}, {vcl::taLeftJustify, vcl::pbLowered, 150}};
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(W.Bar->Panels()->Items(I)->Alignment(), Panels[I].Alignment) << I;
    EXPECT_EQ(W.Bar->Panels()->Items(I)->Bevel(), Panels[I].Bevel) << I;
    EXPECT_EQ(W.Bar->Panels()->Items(I)->Width(), Panels[I].Width) << I;
  }

  EXPECT_EQ(W.Clear->Parent(), W.Bar);
  // The bar owns the button, so TListWindow::Of finds it among the bar's components, not the
  // form's.
  EXPECT_EQ(W.Clear->Owner(), W.Bar);
  EXPECT_EQ(W.Clear->Caption(), "&Clear");
  EXPECT_TRUE(W.Clear->Visible());
  EXPECT_EQ(W.ClearWidget()->text().toStdString(), "&Clear");
  EXPECT_EQ(W.ClearWidget()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
  // 50 wide like panel 0 and 22 high like the bar.
  EXPECT_EQ(W.ClearWidget()->geometry(), QRect(0, 0, 50, 22)) << "lies over panel 0, as high as the bar";
  EXPECT_TRUE(W.ClearWidget()->isVisible());

  EXPECT_EQ(W.Grid->Parent(), W.Form);
  EXPECT_EQ(W.Grid->Align(), vcl::alClient);
  // The grid gets 700 by 278, the form less the bar.
  EXPECT_EQ(W.Grid->Handle()->geometry(), QRect(0, 0, 700, 300 - 22)) << "fills the window above the bar";
  EXPECT_TRUE(W.Grid->Options().Contains(vcl::goColSizing));
  EXPECT_TRUE(W.Grid->Options().Contains(vcl::goRowSelect));
  EXPECT_FALSE(W.Grid->Options().Contains(vcl::goEditing));
  EXPECT_EQ(W.View()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  EXPECT_EQ(W.View()->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(W.View()->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(W.View()->model()->flags(W.View()->model()->index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_EQ(W.Grid->DefaultColWidth(), 100);
  EXPECT_EQ(W.Grid->DefaultRowHeight(), 17);
  // The view's row height follows the grid's DefaultRowHeight of 17.
  EXPECT_EQ(W.View()->rowHeight(0), 17);
}

TEST_F(WindowBuild, ScreenCenterPlacesTheWindowInTheMiddle) {
  Raise("x");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  QPoint Centre = W.Form->Handle()->frameGeometry().center();
  // A one-pixel tolerance allows for rounding when an odd size is centred.
  EXPECT_LE(std::abs(Centre.x() - Area.center().x()), 1);
  EXPECT_LE(std::abs(Centre.y() - Area.center().y()), 1);
}

TEST_F(WindowBuild, WindowTakesTheApplicationIcon) {
  QPixmap Red(16, 16);
  Red.fill(Qt::red);
  QIcon Saved = vcl::Application->Icon()->Handle();
  // The icon is put back right after Raise, so the red check below passes only if the window took
  // the icon when it was built.
  vcl::Application->Icon()->SetHandle(QIcon(Red));
  Raise("x");
  vcl::Application->Icon()->SetHandle(Saved);
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_FALSE(W.Form->Icon()->Empty());
  EXPECT_EQ(W.Form->Handle()->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
}

TEST_F(WindowBuild, SecondExceptionAddsRowTwo) {
  Raise("first");
  Raise("second");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->RowCount(), 3);
  EXPECT_EQ(W.Grid->Row(), 2);
  EXPECT_EQ(W.Grid->Cells(6, 1), "first");
  EXPECT_EQ(W.Grid->Cells(6, 2), "second");
  EXPECT_EQ(W.Count(), "Records: 2");
  // PanelLabels reads the widgets while Count reads the panel object; both show the new count at
  // once.
  EXPECT_EQ(W.PanelLabels()[1], "Records: 2");
  // The view hears of new rows when its pacing timer fires.
  EXPECT_TRUE(quarvel_test::ProcessEventsUntil([&] { return W.View()->model()->rowCount() == 2; }));
  // The view's current row follows the newest record, model row 1.
  EXPECT_EQ(W.View()->currentIndex().row(), 1);
}

// Which flags show which columns; every cell holds its value whatever the flags.
struct TFlagCase {
  const char* Name;
  // One flag per column, in the order of Labels.
  std::array<bool, 8> Flags;
};

class WindowColumns : public WindowTest, public ::testing::WithParamInterface<TFlagCase> {};

TEST_P(WindowColumns, FlagsSetColumnWidthsAndEveryCellIsWritten) {
  const TFlagCase& Case = GetParam();
  Recorder->SetWriteCurrDate(Case.Flags[0]);
  Recorder->SetWriteCurrTime(Case.Flags[1]);
  Recorder->SetWriteUserName(Case.Flags[2]);
  Recorder->SetWriteExeName(Case.Flags[3]);
  Recorder->SetWriteObjClass(Case.Flags[4]);
  Recorder->SetWriteComponent(Case.Flags[5]);
  Recorder->SetWriteExceptMsg(Case.Flags[6]);
  Recorder->SetWriteUserRemark(Case.Flags[7]);
  Raise("one");
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->RowCount(), 3);
  EXPECT_EQ(W.Count(), "Records: 2");
  for (int C = 0; C < 8; ++C) {
    // A column whose flag is off gets width 0 and is hidden; one whose flag is on keeps the
    // default width of 100.
    EXPECT_EQ(W.Grid->ColWidths(C), Case.Flags[C] ? 100 : 0) << C;
    EXPECT_EQ(W.View()->isColumnHidden(C), !Case.Flags[C]) << C;
  }
  // Cells are written whatever the flags; in AllOff every one of these columns is hidden yet still
  // filled.
  EXPECT_EQ(W.Grid->Cells(6, 2), "two");
  EXPECT_EQ(W.Grid->Cells(5, 2), "SaveButton");
  EXPECT_EQ(W.Grid->Cells(7, 1), "build 42");
  EXPECT_EQ(W.Grid->Cells(3, 1), vcl::Application->ExeName());
}

INSTANTIATE_TEST_SUITE_P(Flags, WindowColumns,
                         ::testing::Values(TFlagCase{"AllOff", {}},
                                           TFlagCase{"OnlyMessage", {false, false, false, false, false, false, true, false}},
                                           TFlagCase{"AllOn", {true, true, true, true, true, true, true, true}},
                                           TFlagCase{"DateAndRemark", {true, false, false, false, false, false, false, true}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the gate

using WindowGate = WindowTest;

TEST_F(WindowGate, InactiveBuildsNothingAndAppendsNothing) {
  Recorder->SetActive(false);
  Raise("ignored");
  EXPECT_FALSE(Window().Form);
  Recorder->SetActive(true);
  Raise("kept");
  Recorder->SetActive(false);
  Raise("ignored again");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->RowCount(), 2);
  EXPECT_EQ(W.Grid->Cells(6, 1), "kept");
  EXPECT_EQ(W.Count(), "Records: 1");
  // Three exceptions reached the display while only the one raised when active became a row.
  EXPECT_EQ(Shown.size(), 3u) << "the hub still dispatched every one";
}

TEST_F(WindowGate, SenderThatIsNoHubIsIgnored) {
  // None of these senders is a hub: a null, a button and a form; so nothing is built and the
  // component count stays 3.
  Recorder->RecordException(nullptr);
  Recorder->RecordException(Button);
  Recorder->RecordException(Main.get());
  EXPECT_FALSE(Window().Form);
  EXPECT_EQ(Main->ComponentCount(), 3);
}

TEST_F(WindowGate, HubHoldingNoSenderStillAppendsARow) {
  vcl::Exception E("from nowhere");
  // With a null sender the class and component cells are empty while the message is still written.
  Hub->AppException(nullptr, &E);
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->Cells(6, 1), "from nowhere");
  EXPECT_EQ(W.Grid->Cells(4, 1), "");
  EXPECT_EQ(W.Grid->Cells(5, 1), "");
  EXPECT_EQ(W.Count(), "Records: 1");
}

TEST_F(WindowGate, SeveralHubsShareOneWindow) {
  auto* Second = new VmExcept::TVelmar(Main.get());
  Second->SetUserRemark("second hub");
  Second->SetLogWindow(Recorder);
  Second->SetActive(true);
  Hub->SetActive(true);  // the button's exceptions go to the first hub again
  vcl::Exception A("from the second hub");
  Second->AppException(Button, &A);
  Raise("from the first hub");
  // Both hubs write to the one window, so no second name is taken.
  EXPECT_EQ(Main->FindComponent("QuarvelWindow2"), nullptr);
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->RowCount(), 3);
  // Each row carries the remark of the hub it came from; row 1 came from the second hub.
  EXPECT_EQ(W.Grid->Cells(7, 1), "second hub");
  EXPECT_EQ(W.Grid->Cells(7, 2), "build 42");
  EXPECT_EQ(W.Count(), "Records: 2");
}

// ---- after the build

using WindowLife = WindowTest;

TEST_F(WindowLife, ClosedWindowIsHiddenKeptAndShownByTheNextRow) {
  Raise("one");
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  W.Form->Handle()->close();  // as the window manager's close button does
  EXPECT_FALSE(W.Form->Visible());
  // The same form is still found by name, so closing only hid it.
  EXPECT_EQ(Window().Form, W.Form) << "kept, not released";
  EXPECT_EQ(W.Grid->RowCount(), 3);
  Raise("three");
  EXPECT_TRUE(W.Form->Visible());
  EXPECT_TRUE(W.Form->Handle()->isVisible());
  EXPECT_EQ(W.Grid->RowCount(), 4);
  // The current row moves to the new record in row 3.
  EXPECT_EQ(W.Grid->Row(), 3);
  EXPECT_EQ(W.Grid->Cells(6, 1), "one");
  EXPECT_EQ(W.Count(), "Records: 3");
}

TEST_F(WindowLife, SettingsChangedAfterTheBuildDoNotReachTheWindow) {
  Raise("one");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  // Size, border, placement, flags and the title are all changed after the build; none of them may
  // alter the window that exists.
  const int Width = W.Form->Width(), Height = W.Form->Height();
  Recorder->SetWindowWidth(Width + 333);
  Recorder->SetWindowHeight(Height + 111);
  Recorder->SetWindowBorder(vcl::bsDialog);
  Recorder->SetWindowDisplay(vcl::poDesigned);
  Recorder->SetWriteExceptMsg(false);
  Recorder->SetWriteCurrDate(false);
  vcl::Application->SetTitle("renamed");
  Raise("two");
  EXPECT_EQ(Window().Form, W.Form);
  EXPECT_EQ(W.Form->Width(), Width);
  EXPECT_EQ(W.Form->Height(), Height);
  EXPECT_EQ(W.Form->BorderStyle(), vcl::bsSizeToolWin);
  EXPECT_EQ(W.Form->Handle()->windowType(), Qt::Tool);
  EXPECT_EQ(W.Grid->ColWidths(6), 100);
  EXPECT_EQ(W.Grid->ColWidths(0), 100);
  EXPECT_EQ(W.Form->Caption(), "Quarvel - shop Exception List");
  EXPECT_EQ(W.PanelLabels()[2], "Application: shop");
  EXPECT_EQ(W.Grid->Cells(6, 2), "two");
}

TEST_F(WindowLife, WindowBuiltWithNoMainFormHasNoOwner) {
  // With no main form the window has no owner; the fixture's teardown deletes such leftover forms.
  vcl::Application->SetMainForm(nullptr);
  Raise("orphan");
  TListWindow W = TListWindow::Named("QuarvelWindow");
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Form->Owner(), nullptr);
  EXPECT_EQ(Main->FindComponent("QuarvelWindow"), nullptr);
  // Destroying the old main form leaves the unowned window in place.
  Main.reset();
  TListWindow Still = TListWindow::Named("QuarvelWindow");
  ASSERT_TRUE(Still) << "released by nobody";
  EXPECT_EQ(Still.Grid->Cells(6, 1), "orphan");
}

TEST_F(WindowLife, WindowReleasedBeforeItsComponentIsRebuiltByTheNextRecording) {
  Raise("one");
  TListWindow Old = Window();
  ASSERT_TRUE(Old);
  // The QPointer turns null when the widget is deleted, proving the form took its widget with it.
  QPointer<QWidget> OldWidget = Old.Form->Handle();
  delete Old.Form;
  EXPECT_TRUE(OldWidget.isNull());
  // The next recording builds a fresh window whose rows and count start again from one.
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->RowCount(), 2);
  EXPECT_EQ(W.Grid->Cells(6, 1), "two");
  EXPECT_EQ(W.Count(), "Records: 1");
}

TEST_F(WindowLife, MainFormReleasedWithTheWindowThenANewMainForm) {
  auto Other = std::make_unique<vcl::TForm>(nullptr);
  auto* Recorder2 = NewRecorder(Other.get());
  auto* Hub2 = new VmExcept::TVelmar(Other.get());
  Hub2->SetLogWindow(Recorder2);
  Hub2->SetActive(true);
  vcl::Exception E("one");
  // The window goes to the main form of the time, Main, although this hub and recorder belong to
  // Other.
  Hub2->AppException(Button, &E);
  ASSERT_TRUE(Window());
  Main.reset();  // releases the window with it
  EXPECT_EQ(vcl::Application->MainForm(), nullptr);
  // The one form left is Other; the window went with Main.
  EXPECT_EQ(vcl::Screen->FormCount(), 1);
  vcl::Application->SetMainForm(Other.get());
  vcl::Exception E2("two");
  // After a new main form is set, the next recording builds a new window that it owns.
  Hub2->AppException(nullptr, &E2);
  TListWindow W = TListWindow::Of(dynamic_cast<vcl::TForm*>(Other->FindComponent("QuarvelWindow")));
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->Cells(6, 1), "two");
  EXPECT_EQ(W.Grid->RowCount(), 2);
}

TEST_F(WindowLife, ComponentDestroyedBeforeItsWindowLeavesTheRows) {
  Raise("one");
  Raise("two");
  TListWindow W = Window();
  ASSERT_TRUE(W);
  // Deleting the recorder clears the hub's link to it, while the window and its rows stay.
  delete Recorder;
  EXPECT_EQ(Hub->LogWindow(), nullptr);
  ASSERT_EQ(Window().Form, W.Form);
  EXPECT_EQ(W.Grid->RowCount(), 3);
  // Its Clear button does nothing: no question, no change.
  quarvel_test::TBoxAnswerer Answerer({quarvel_test::TAnswerKind::Press, QMessageBox::Yes});
  W.ClearWidget()->click();
  QApplication::processEvents();
  W.Clear->Click();
  quarvel_test::ProcessEventsUntil([] { return false; }, 100);
  EXPECT_TRUE(Answerer.Seen().empty());
  EXPECT_EQ(W.Grid->RowCount(), 3);
  EXPECT_EQ(W.Count(), "Records: 2");
}

// ---- more than one window recorder

using WindowRecorders = WindowTest;

TEST_F(WindowRecorders, SecondRecorderGetsAWindowOfItsOwn) {
  // A second recorder on the same main form gets its window under the next free name,
  // QuarvelWindow2.
  auto* Second = NewRecorder(Main.get());
  auto* Hub2 = new VmExcept::TVelmar(Main.get());
  Hub2->SetLogWindow(Second);
  Hub2->SetActive(true);
  Hub->SetActive(true);
  Raise("to the first");
  vcl::Exception E("to the second");
  Hub2->AppException(Button, &E);
  Raise("first again");
  TListWindow A = Window("QuarvelWindow"), B = Window("QuarvelWindow2");
  ASSERT_TRUE(A);
  ASSERT_TRUE(B);
  EXPECT_NE(A.Form, B.Form);
  // The first window holds two records and the second one, so each hub's rows reached only its own
  // recorder's window.
  EXPECT_EQ(A.Grid->RowCount(), 3);
  EXPECT_EQ(A.Grid->Cells(6, 2), "first again");
  EXPECT_EQ(B.Grid->RowCount(), 2);
  EXPECT_EQ(B.Grid->Cells(6, 1), "to the second");
  EXPECT_EQ(B.Count(), "Records: 1");
}

TEST_F(WindowRecorders, NameTakenOnTheMainFormGivesADerivedName) {
  // Another component takes the name first, so the window is built as QuarvelWindow2 and the
  // button keeps its name.
  auto* Squatter = new vcl::TButton(Main.get());
  Squatter->SetName("QuarvelWindow");
  Raise("one");
  Raise("two");
  TListWindow W = Window("QuarvelWindow2");
  ASSERT_TRUE(W);
  EXPECT_EQ(W.Grid->RowCount(), 3);
  EXPECT_EQ(Main->FindComponent("QuarvelWindow"), Squatter);
}

}  // namespace
