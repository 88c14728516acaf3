// The visual half on real Qt widgets (offscreen): who releases which widget, what each
// control shows, the event loop, the modal boxes and the event boundary of the platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/ModalBoxes.h"
#include "vcl/core/Application.h"
#include "vcl/core/FormFile.h"
#include "vcl/core/TypInfo.h"
#include "vcl/core/Windows.h"
#include "vcl/visual/ComCtrls.h"
#include "vcl/visual/ExtCtrls.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"

namespace {

using namespace vcl;
using quarvel_test::TAnswer;
using quarvel_test::TAnswerKind;
using quarvel_test::TBoxAnswerer;

// ---- every widget goes exactly once, whoever goes first

// A window like the list window: a status bar with a button on it, and a grid.
struct TTree {
  TForm* Form;
  TStatusBar* Bar;
  TButton* Button;
  TStringGrid* Grid;
  // A QPointer clears itself when its widget is destroyed, so these can be tested with isNull
  // after the owning components are deleted, without touching freed memory.
  QPointer<QWidget> FormW, BarW, ButtonW, GridW;

  // Each control's owner is also its parent: the form holds the bar and the grid, and the bar
  // holds the button. Handles are taken after SetParent, once the widgets are placed.
  explicit TTree(TComponent* Owner) {
    Form = new TForm(Owner);
    Bar = new TStatusBar(Form);
    Bar->SetParent(Form);
    Button = new TButton(Bar);
    Button->SetParent(Bar);
    Grid = new TStringGrid(Form);
    Grid->SetParent(Form);
    Grid->SetAlign(alClient);
    FormW = Form->Handle();
    BarW = Bar->Handle();
    ButtonW = Button->Handle();
    GridW = Grid->Handle();
  }
};

TEST(VisualOwnership, ReleasingTheFormReleasesEveryWidgetOnce) {
  // The first two checks show that SetParent builds the same Qt parent chain. Deleting only the
  // form must then release all four widgets.
  TTree T(nullptr);
  EXPECT_EQ(T.ButtonW->parentWidget(), T.BarW.data());
  EXPECT_EQ(T.BarW->parentWidget(), T.FormW.data());
  delete T.Form;
  EXPECT_TRUE(T.FormW.isNull());
  EXPECT_TRUE(T.BarW.isNull());
  EXPECT_TRUE(T.ButtonW.isNull());
  EXPECT_TRUE(T.GridW.isNull());
}

TEST(VisualOwnership, ReleasingAControlFirstLeavesTheRest) {
  // Deleting a control first must also take it out of its parent's control list and its owner's
  // component list. After the button goes, the bar has no controls. After the bar goes, the form
  // holds only the grid, as its one control and its one component. Deleting the form then releases
  // the grid and leaves the two already released alone.
  TTree T(nullptr);
  delete T.Button;
  EXPECT_TRUE(T.ButtonW.isNull());
  EXPECT_EQ(T.Bar->ControlCount(), 0);
  delete T.Bar;
  EXPECT_TRUE(T.BarW.isNull());
  EXPECT_FALSE(T.GridW.isNull());
  EXPECT_EQ(T.Form->ControlCount(), 1);
  EXPECT_EQ(T.Form->ComponentCount(), 1);
  delete T.Form;
  EXPECT_TRUE(T.GridW.isNull());
}

TEST(VisualOwnership, ReleasingTheOwnerOfAWindowReleasesIt) {
  // TTree's form is owned by Main, so resetting Main deletes that form and, through it, the whole
  // tree.
  auto Main = std::make_unique<TForm>(nullptr);
  TTree T(Main.get());
  Main.reset();
  EXPECT_TRUE(T.FormW.isNull());
  EXPECT_TRUE(T.ButtonW.isNull());
}

// A parent that is not the owner: the child's widget is taken out, not released.
TEST(VisualOwnership, ParentReleasedBeforeAChildItDoesNotOwn) {
  // Holder owns the button, while Form is only its parent. Deleting Form must detach the button's
  // widget, leaving it with no parent and hidden. Button and its widget stay alive and still take
  // a caption, and releasing them is left to Holder.
  TComponent Holder(nullptr);
  auto* Form = new TForm(nullptr);
  auto* Button = new TButton(&Holder);
  Button->SetParent(Form);
  QPointer<QWidget> ButtonW = Button->Handle();
  EXPECT_EQ(ButtonW->parentWidget(), Form->Handle());
  delete Form;
  ASSERT_FALSE(ButtonW.isNull());
  EXPECT_EQ(Button->Parent(), nullptr);
  EXPECT_EQ(ButtonW->parentWidget(), nullptr);
  EXPECT_FALSE(ButtonW->isVisible());
  Button->SetCaption("still usable");
  EXPECT_EQ(static_cast<QPushButton*>(ButtonW.data())->text().toStdString(), "still usable");
}

TEST(VisualOwnership, WidgetThatQtReleasedReadsNull) {
  // Here the widget is deleted by Qt directly. Handle then reads null, and SetBounds must not
  // reach the gone widget; Width reads 0 afterwards.
  TForm Form(nullptr);
  auto* Button = new TButton(&Form);
  Button->SetParent(&Form);
  delete Button->Handle();
  EXPECT_EQ(Button->Handle(), nullptr);
  Button->SetBounds(1, 2, 3, 4);
  EXPECT_EQ(Button->Width(), 0);
}

// ---- forms

struct TBorderCase {
  TFormBorderStyle Style;
  Qt::WindowType Type;
  bool Sizeable;
};

TEST(VisualForm, BorderStyleGivesTheWindowKindAndWhetherItResizes) {
  // For each border style the test checks three things: the Qt window kind, whether the minimum
  // and maximum sizes differ (that is, whether the window resizes), and a frameless window only
  // for bsNone. The 300 x 200 size set before the change must survive it.
  const TBorderCase Cases[] = {{bsNone, Qt::Window, false},      {bsSingle, Qt::Window, false},
                               {bsSizeable, Qt::Window, true},   {bsDialog, Qt::Dialog, false},
                               {bsToolWindow, Qt::Tool, false},  {bsSizeToolWin, Qt::Tool, true}};
  for (const TBorderCase& C : Cases) {
    TForm Form(nullptr);
    Form.SetBounds(10, 20, 300, 200);
    Form.SetBorderStyle(C.Style);
    QWidget* W = Form.Handle();
    EXPECT_EQ(W->windowType(), C.Type) << C.Style;
    EXPECT_EQ(W->minimumSize() != W->maximumSize(), C.Sizeable) << C.Style;
    EXPECT_EQ(bool(W->windowFlags() & Qt::FramelessWindowHint), C.Style == bsNone) << C.Style;
    EXPECT_EQ(Form.Width(), 300);
    EXPECT_EQ(Form.Height(), 200);
  }
}

TEST(VisualForm, StayOnTopAndStateAndCaption) {
  // The stay-on-top flag must survive a later SetBorderStyle, which changes the window's flags.
  // The caption is UTF-8, passed both ways unchanged, and its markup is kept as text.
  TForm Form(nullptr);
  EXPECT_FALSE(Form.Handle()->windowFlags() & Qt::WindowStaysOnTopHint);
  Form.SetFormStyle(fsStayOnTop);
  EXPECT_TRUE(Form.Handle()->windowFlags() & Qt::WindowStaysOnTopHint);
  Form.SetBorderStyle(bsSizeToolWin);
  EXPECT_TRUE(Form.Handle()->windowFlags() & Qt::WindowStaysOnTopHint) << "kept when the border changes";
  Form.SetWindowState(wsMaximized);
  EXPECT_EQ(Form.WindowState(), wsMaximized);
  Form.SetWindowState(wsNormal);
  EXPECT_EQ(Form.WindowState(), wsNormal);
  Form.SetCaption("caf\xc3\xa9 <b>x</b>");
  EXPECT_EQ(Form.Caption(), "caf\xc3\xa9 <b>x</b>");
  EXPECT_EQ(Form.Handle()->windowTitle(), QString::fromUtf8("caf\xc3\xa9 <b>x</b>"));
}

TEST(VisualForm, ClosedFormIsHiddenAndKept) {
  // Close on an owned form only hides it. The widget and the owner's component entry both remain,
  // and Show brings back the same window. processEvents runs first so that anything queued by
  // Close has been handled.
  TForm Owner(nullptr);
  auto* Form = new TForm(&Owner);
  QPointer<QWidget> W = Form->Handle();
  Form->Show();
  EXPECT_TRUE(Form->Visible());
  Form->Close();
  QApplication::processEvents();
  EXPECT_FALSE(Form->Visible());
  ASSERT_FALSE(W.isNull());
  EXPECT_EQ(Owner.ComponentCount(), 1);
  Form->Show();
  EXPECT_TRUE(Form->Visible());
}

TEST(VisualForm, ScreenCenterAppliesAtTheFirstShowOnly) {
  // The check allows one pixel for centring, since an odd leftover width cannot split evenly.
  // After Hide and a move to Left 5, the second Show must not centre the form again.
  TForm Form(nullptr);
  Form.SetPosition(poScreenCenter);
  Form.SetBounds(0, 0, 200, 100);
  Form.Show();
  QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(Form.Handle()->frameGeometry().center().x() - Area.center().x()), 1);
  Form.Hide();
  Form.SetLeft(5);
  Form.Show();
  EXPECT_EQ(Form.Left(), 5) << "a window the user moved comes back where it was";
}

// The bar is bottom-aligned by default and takes the last 22 pixels, so it starts at 300 - 22 =
// 278. The client-aligned grid takes the rest, 400 x 278. After a resize to 500 x 200, the bar
// starts at 200 - 22 = 178.
TEST(VisualForm, ControlsAlignInsideTheForm) {
  TForm Form(nullptr);
  Form.SetBounds(0, 0, 400, 300);
  auto* Bar = new TStatusBar(&Form);
  Bar->SetParent(&Form);
  Bar->SetHeight(22);
  auto* Grid = new TStringGrid(&Form);
  Grid->SetParent(&Form);
  Grid->SetAlign(alClient);
  EXPECT_EQ(Bar->Handle()->geometry(), QRect(0, 278, 400, 22));
  EXPECT_EQ(Grid->Handle()->geometry(), QRect(0, 0, 400, 278));
  Form.SetBounds(0, 0, 500, 200);
  QApplication::processEvents();
  EXPECT_EQ(Bar->Handle()->geometry(), QRect(0, 178, 500, 22)) << "follows the window's size";
  EXPECT_EQ(Grid->Handle()->geometry(), QRect(0, 0, 500, 178));
}

// ---- the grid

// ---- a form read from a file aligns its controls once, when it is loaded

// A control that fills its parent.
class TFiller : public TWinControl {
 public:
  // A bare QWidget serves as its handle. Setting alClient in the constructor means any aligning
  // done while the form is read would change its width at once.
  explicit TFiller(TComponent* AOwner) : TWinControl(AOwner, new QWidget) { SetAlign(alClient); }
  // The meta class carries the class name, its typeid, its parent class and a creator. Registering
  // it lets the form text create a TFiller by name.
  static const TMetaClass& StaticClass() {
    static const TMetaClass Meta{"TFiller", &typeid(TFiller), &TWinControl::StaticClass(), Creator<TFiller>};
    return Meta;
  }
  const TMetaClass& ClassType() const override { return StaticClass(); }
};

// Notes, as the reader tells it that loading is over, how wide the filler is then.
int FillerWidthWhileLoading = -1;
class TLoadWitness : public TComponent {
 public:
  using TComponent::TComponent;
  // Finds the filler through its own owner, the form being read, and notes its width at the moment
  // Loaded is called.
  void Loaded() override {
    TComponent::Loaded();
    if (auto* F = dynamic_cast<TControl*>(Owner()->FindComponent("Filler"))) FillerWidthWhileLoading = F->Width();
  }
  static const TMetaClass& StaticClass() {
    static const TMetaClass Meta{"TLoadWitness", &typeid(TLoadWitness), &TComponent::StaticClass(), Creator<TLoadWitness>};
    return Meta;
  }
  const TMetaClass& ClassType() const override { return StaticClass(); }
};

TEST(VisualForm, ControlsReadFromAFormAlignOnceTheFormIsLoaded) {
  StartWidgets();
  RegisterClass(TFiller::StaticClass());
  RegisterClass(TLoadWitness::StaticClass());
  std::string Text = "object F: TForm\n  Width = 400\n  Height = 300\n  object Filler: TFiller\n    Width = 50\n  end\n";
  // Twenty buttons between the filler and the witness make many controls arrive while the form is
  // still being read.
  for (int I = 0; I < 20; ++I) Text += "  object B" + std::to_string(I) + ": TButton\n  end\n";
  Text += "  object Witness: TLoadWitness\n  end\nend\n";
  std::unique_ptr<TComponent> Form = ReadComponent(Text);
  auto* Filler = dynamic_cast<TControl*>(Form->FindComponent("Filler"));
  ASSERT_TRUE(Filler);
  EXPECT_EQ(FillerWidthWhileLoading, 50) << "nothing aligned while the form was read";
  EXPECT_EQ(Filler->Width(), 400) << "aligned once it was loaded";
  EXPECT_EQ(Filler->Height(), 300);
  // 21 controls are the filler and the 20 buttons; the witness is a component, not a control.
  // Controls(20) being B19 shows that controls keep the order of the text.
  EXPECT_EQ(static_cast<TWinControl*>(Form.get())->ControlCount(), 21);
  EXPECT_EQ(static_cast<TWinControl*>(Form.get())->Controls(20)->Name(), "B19");
  // Unregistering in reverse order leaves the class registry as it was for the other tests.
  UnRegisterClass(TLoadWitness::StaticClass());
  UnRegisterClass(TFiller::StaticClass());
}

TEST(VisualGrid, DefaultsAndLimits) {
  // The defaults are 5 x 5 with one fixed row and one fixed column. FixedRows may not reach
  // RowCount. Row 0 (fixed) and row 5 (one past the end) cannot be selected. Column 5 and a
  // negative column are out of range. Each of these raises EInvalidGridOperation.
  TStringGrid Grid(nullptr);
  EXPECT_EQ(Grid.ColCount(), 5);
  EXPECT_EQ(Grid.RowCount(), 5);
  EXPECT_EQ(Grid.FixedRows(), 1);
  EXPECT_EQ(Grid.FixedCols(), 1);
  EXPECT_EQ(Grid.DefaultColWidth(), 64);
  EXPECT_EQ(Grid.DefaultRowHeight(), 24);
  EXPECT_EQ(Grid.Row(), 1);
  EXPECT_TRUE(Grid.Options().Contains(goRangeSelect));
  EXPECT_FALSE(Grid.Options().Contains(goColSizing));
  EXPECT_THROW(Grid.SetFixedRows(5), EInvalidGridOperation);
  EXPECT_THROW(Grid.SetRow(0), EInvalidGridOperation) << "a fixed row cannot be selected";
  EXPECT_THROW(Grid.SetRow(5), EInvalidGridOperation);
  EXPECT_THROW(Grid.Cells(5, 0), EInvalidGridOperation);
  EXPECT_THROW(Grid.SetColWidths(-1, 10), EInvalidGridOperation);
}

TEST(VisualGrid, CellsHeaderWidthsAndSelectionAsTheViewShowsThem) {
  TStringGrid Grid(nullptr);
  auto* View = static_cast<QTableView*>(Grid.Handle());
  // With no fixed column and the default single fixed row, grid row 0 becomes the view's
  // horizontal header. So grid row r is view row r - 1, and grid cell (2,3) is view index (2,2).
  Grid.SetFixedCols(0);
  Grid.SetColCount(3);
  Grid.SetRowCount(4);
  Grid.SetCells(0, 0, "Head");
  Grid.SetCells(2, 3, "bytes \x80\xff");
  // Bytes that are not valid UTF-8 come back from Cells unchanged. The view's text is checked only
  // for its first five characters.
  EXPECT_EQ(Grid.Cells(2, 3), "bytes \x80\xff");
  EXPECT_EQ(View->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Head");
  EXPECT_EQ(View->model()->rowCount(), 3) << "row 0 is the header";
  EXPECT_EQ(View->model()->index(2, 2).data().toString().left(5).toStdString(), "bytes");

  // A width of 0 hides the column, and any other width shows it again.
  Grid.SetColWidths(1, 0);
  EXPECT_TRUE(View->isColumnHidden(1));
  EXPECT_EQ(Grid.ColWidths(1), 0);
  Grid.SetColWidths(1, 33);
  EXPECT_FALSE(View->isColumnHidden(1));
  EXPECT_EQ(Grid.ColWidths(1), 33);
  Grid.SetColWidths(2, 0);
  // SetDefaultColWidth overwrites every existing column, including the hidden one, and is also
  // used for columns added later.
  Grid.SetDefaultColWidth(90);
  for (int C = 0; C < 3; ++C) EXPECT_EQ(Grid.ColWidths(C), 90) << "the default width resets every column";
  Grid.SetColCount(4);
  EXPECT_EQ(Grid.ColWidths(3), 90);

  TGridOptions O = Grid.Options();
  O.Include(goRowSelect);
  Grid.SetOptions(O);
  // SetRow(3) selects view row 2. When the user selects view row 0 instead, Row reads 1. Shrinking
  // RowCount to 2 moves Row to 1, the last row left.
  Grid.SetRow(3);
  EXPECT_EQ(Grid.Row(), 3);
  EXPECT_TRUE(View->selectionModel()->isRowSelected(2, {}));
  // The user selects another row: the grid reads what the user sees.
  View->selectionModel()->setCurrentIndex(View->model()->index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(Grid.Row(), 1);
  Grid.SetRow(3);
  Grid.SetRowCount(2);
  EXPECT_EQ(Grid.Row(), 1) << "the selection stays inside the grid";
}

// A tooltip is the expected text as far as it fits the screen: line for line a beginning
// of it, a line cut short or lines left out marked with an ellipsis, no wider and higher
// than the screen's free area in the tooltip's font.
void ExpectTooltipFits(const QString& Tip, const QString& Expected) {
  // An exact match passes at once. Anything else must be a cut-down version of Expected.
  if (Tip == Expected) return;
  const QString Ellipsis(QChar(0x2026));
  const QStringList Shown = Tip.split('\n'), Whole = Expected.split('\n');
  ASSERT_LE(Shown.size(), Whole.size());
  EXPECT_TRUE(Tip.endsWith(Ellipsis)) << "cut with a sign";
  for (qsizetype L = 0; L < Shown.size(); ++L) {
    QString Line = Shown[L];
    // A line that differs from the full line may end in the sign. Once the sign is removed, the
    // rest must be a prefix: "abc" followed by the sign passes against "abcdef".
    if (Line != Whole[L] && Line.endsWith(Ellipsis)) Line.chop(1);
    EXPECT_TRUE(Whole[L].startsWith(Line)) << "line " << L;
  }
  const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  // Flags 0 measure the text laid out line by line in the tooltip's own font, as the tooltip would
  // show it.
  const QSize Size = QFontMetrics(QToolTip::font()).size(0, Tip);
  EXPECT_LE(Size.width(), Area.width());
  EXPECT_LE(Size.height(), Area.height());
}

// What a cell shows (its first line, a sign when more follows), what it offers as its
// tooltip (every line, as far as the screen shows it), and what it holds: the whole
// value, byte for byte.
struct TCellCase {
  const char* Name;
  std::string Value;
  std::string Shown;    // the cell's text
  std::string Tooltip;  // empty: no tooltip
};

class VisualGridCell : public ::testing::TestWithParam<TCellCase> {};

TEST_P(VisualGridCell, ShowsTheFirstLineAndOffersAllLinesAsTooltip) {
  const TCellCase& C = GetParam();
  TStringGrid Grid(nullptr);
  // Two rows leave one data row, so cell (1,1) is view index (0,1).
  Grid.SetRowCount(2);
  Grid.SetCells(1, 1, C.Value);
  // Runs queued events before reading the view, since the grid may pass changes to the view later
  // (see the burst test).
  QCoreApplication::processEvents();
  QModelIndex I = static_cast<QTableView*>(Grid.Handle())->model()->index(0, 1);
  EXPECT_EQ(I.data(Qt::DisplayRole).toString().toStdString(), C.Shown);
  ExpectTooltipFits(I.data(Qt::ToolTipRole).toString(), QString::fromStdString(C.Tooltip));
  EXPECT_EQ(Grid.Cells(1, 1), C.Value);
}

// The sign the grid puts where it cuts, used to build the expected texts below. "Huge" shows 1000
// characters of its first line and a tooltip of 300. "ManyLines" keeps 60 lines in its tooltip,
// then a line holding only the sign. In "CutInsideACharacter" the cut counts characters, not
// bytes: 999 'a' and one two-byte character make 1000, and that character is kept whole.
const std::string Ell = "\xE2\x80\xA6";
INSTANTIATE_TEST_SUITE_P(
    Values, VisualGridCell,
    ::testing::Values(TCellCase{"Empty", "", "", ""},
                      TCellCase{"OneLine", "Disk not ready", "Disk not ready", "Disk not ready"},
                      TCellCase{"Lines", "First\r\nsecond\nthird\rfourth", "First" + Ell, "First\nsecond\nthird\nfourth"},
                      TCellCase{"Huge", std::string(5'000'000, 'x') + "\nnext", std::string(1000, 'x') + Ell,
                                std::string(300, 'x') + Ell},
                      TCellCase{"ManyLines", [] { std::string S; for (int I = 0; I < 100; ++I) S += "l\n"; return S + "end"; }(),
                                "l" + Ell, [] { std::string S = "l"; for (int I = 1; I < 60; ++I) S += "\nl"; return S + "\n" + Ell; }()},
                      TCellCase{"CutInsideACharacter", std::string(999, 'a') + "\xC3\xA9\xC3\xA9", std::string(999, 'a') + "\xC3\xA9" + Ell,
                                std::string(300, 'a') + Ell}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A burst of rows reaches the view as one insertion, laid out and painted once, when the
// pacing timer next fires.
TEST(VisualGrid, BurstOfRowsIsOneInsertionAndOnePaint) {
  TForm Form(nullptr);
  auto* Grid = new TStringGrid(&Form);
  Grid->SetParent(&Form);
  Grid->SetAlign(alClient);
  Grid->SetColCount(3);
  Grid->SetRowCount(2);
  Form.Show();
  auto* View = static_cast<QTableView*>(Grid->Handle());
  // Waits until the view is visible, and then runs the events left over, so that only the burst's
  // paints are counted.
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return View->isVisible(); }));
  QCoreApplication::processEvents();

  // Counts paint events on the viewport. Returning false lets each event through to the view.
  struct TPaints : QObject {
    int Count = 0;
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Paint) ++Count;
      return false;
    }
  } Paints;
  View->viewport()->installEventFilter(&Paints);
  QSignalSpy Inserted(View->model(), &QAbstractItemModel::rowsInserted);
  // Adds rows 2 to 1001 one at a time, filling and selecting each. The grid reads the new values
  // at once, but the view must hear nothing before the event loop runs.
  for (int R = 2; R < 1002; ++R) {
    Grid->SetRowCount(R + 1);
    for (int C = 0; C < 3; ++C) Grid->SetCells(C, R, "row " + std::to_string(R));
    Grid->SetRow(R);
  }
  EXPECT_EQ(Inserted.count(), 0) << "nothing before the event loop runs";
  EXPECT_EQ(Grid->Row(), 1001);
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return Inserted.count() > 0; }));
  // Two more rounds let any layout and paint that follow the insertion happen before counting.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(Inserted.count(), 1);
  // View rows are grid rows minus the header: 1002 - 1 = 1001. Grid row 1001 is view row 1000.
  EXPECT_EQ(View->model()->rowCount(), 1001);
  EXPECT_EQ(View->currentIndex().row(), 1000) << "the last row is selected once it is shown";
  EXPECT_LE(Paints.Count, 1);
  EXPECT_EQ(Grid->Row(), 1001);
  View->viewport()->removeEventFilter(&Paints);
}

// Changes held between BeginUpdate and EndUpdate reach the view at the end, at once: the
// rows dropped as one removal, the rows that came back repainted with their new cells,
// the selection. The grid itself reads changed all along.
TEST(VisualGrid, HeldChangesReachTheViewAsOneAtTheEnd) {
  TStringGrid Grid(nullptr);
  auto* View = static_cast<QTableView*>(Grid.Handle());
  Grid.SetColCount(2);
  Grid.SetRowCount(101);
  for (int R = 1; R <= 100; ++R) Grid.SetCells(1, R, "old " + std::to_string(R));
  // Grid rows 1 to 100 are data; the wait ends once the view shows all 100.
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return View->model()->rowCount() == 100; }));
  QSignalSpy Removed(View->model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy Inserted(View->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy Changed(View->model(), &QAbstractItemModel::dataChanged);

  // Inside the hold, rows 100 down to 2 are dropped one by one, leaving RowCount 2, and RowCount 4
  // then brings back rows 2 and 3, empty.
  Grid.BeginUpdate();
  for (int R = 100; R > 1; --R) {
    Grid.SetRow(R);
    Grid.SetCells(1, R, "");
    Grid.SetRowCount(R);
  }
  Grid.SetRowCount(4);  // rows 2 and 3 come back, empty
  Grid.SetCells(1, 2, "new 2");
  Grid.SetRow(3);
  EXPECT_EQ(Grid.RowCount(), 4);
  EXPECT_EQ(Grid.Row(), 3);
  EXPECT_EQ(Grid.Cells(1, 2), "new 2");
  EXPECT_EQ(Grid.Cells(1, 3), "");
  EXPECT_EQ(Removed.count() + Inserted.count() + Changed.count(), 0) << "the view hears nothing while held";
  EXPECT_EQ(View->model()->rowCount(), 100);
  Grid.EndUpdate();

  // The net change reaches the view as one removal. rowsRemoved's arguments are the parent, the
  // first row and the last row, so view rows 3 to 99 go, leaving 3. No insertion is sent, because
  // the rows that came back never left the view.
  ASSERT_EQ(Removed.count(), 1);
  EXPECT_EQ(Removed[0][1].toInt(), 3);
  EXPECT_EQ(Removed[0][2].toInt(), 99);
  EXPECT_EQ(Inserted.count(), 0);
  EXPECT_EQ(View->model()->rowCount(), 3);
  // One dataChanged covers at least view rows 1 and 2, whose cells differ from before the hold.
  // View row 0 still shows "old 1".
  ASSERT_EQ(Changed.count(), 1);
  EXPECT_LE(Changed[0][0].toModelIndex().row(), 1);
  EXPECT_GE(Changed[0][1].toModelIndex().row(), 2) << "the rows that came back are repainted";
  EXPECT_EQ(View->model()->index(0, 1).data().toString().toStdString(), "old 1");
  EXPECT_EQ(View->model()->index(1, 1).data().toString().toStdString(), "new 2");
  EXPECT_EQ(View->currentIndex().row(), 2);
  EXPECT_EQ(Grid.Row(), 3);
}

// A hint given as a function is built only when first read. Reading it through the tooltip role
// builds it once. RowHint then returns the stored text, so Made stays 1. For an empty cell in that
// row, the tooltip is two line feeds and then the hint.
TEST(VisualGrid, RowHintGivenAsAFunctionIsMadeOnceWhenFirstRead) {
  TStringGrid Grid(nullptr);
  int Made = 0;
  Grid.SetRowHint(2, [&] {
    ++Made;
    return std::string("where it was thrown");
  });
  EXPECT_EQ(Made, 0);
  // View index (1,1) is grid cell (1,2), in the row the hint was set for.
  const QModelIndex I = static_cast<QTableView*>(Grid.Handle())->model()->index(1, 1);
  EXPECT_EQ(I.data(Qt::ToolTipRole).toString().toStdString(), "\n\nwhere it was thrown");
  EXPECT_EQ(Grid.RowHint(2), "where it was thrown");
  EXPECT_EQ(Made, 1);
  Grid.SetRowHint(2, "");
  EXPECT_EQ(Grid.RowHint(2), "");
}

TEST(VisualGrid, CellsAreEditableOnlyWithGoEditing) {
  // Without goEditing, the view has no edit triggers and cells lack ItemIsEditable. With it,
  // setData on the model reaches the grid: view (0,1) is Cells(1,1).
  TStringGrid Grid(nullptr);
  auto* View = static_cast<QTableView*>(Grid.Handle());
  QModelIndex I = View->model()->index(0, 1);
  EXPECT_EQ(View->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(View->model()->flags(I) & Qt::ItemIsEditable);
  TGridOptions O = Grid.Options();
  O.Include(goEditing);
  Grid.SetOptions(O);
  EXPECT_TRUE(View->model()->flags(I) & Qt::ItemIsEditable);
  View->model()->setData(I, "typed");
  EXPECT_EQ(Grid.Cells(1, 1), "typed");
}

TEST(VisualGrid, ColSizingLetsTheUserDragColumnBorders) {
  // Sections stay Fixed until goColSizing makes them Interactive. A section resized through the
  // header, as a drag does, is read back by ColWidths.
  TStringGrid Grid(nullptr);
  auto* View = static_cast<QTableView*>(Grid.Handle());
  EXPECT_EQ(View->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  TGridOptions O = Grid.Options();
  O.Include(goColSizing);
  Grid.SetOptions(O);
  EXPECT_EQ(View->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  View->horizontalHeader()->resizeSection(2, 150);  // as a drag of the border does
  EXPECT_EQ(Grid.ColWidths(2), 150);
}

// ---- the status bar

TEST(VisualStatusBar, PanelsShowTheirTextsLeftToRight) {
  // The first panel is 60 wide, centred and without a bevel. The second starts at x = 60 and
  // stretches to pixel 499 of the 500-wide bar, though its own Width stays 120, so the last panel
  // fills what is left. Its text is plain, markup and ampersand included.
  TForm Form(nullptr);
  Form.SetBounds(0, 0, 500, 100);
  auto* Bar = new TStatusBar(&Form);
  Bar->SetParent(&Form);
  EXPECT_EQ(Bar->Align(), alBottom);
  EXPECT_FALSE(Bar->ControlStyle().Contains(csAcceptsControls));
  TStatusPanel* A = Bar->Panels()->Add();
  TStatusPanel* B = Bar->Panels()->Add();
  A->SetWidth(60);
  A->SetBevel(pbNone);
  A->SetAlignment(taCenter);
  B->SetText("<i>plain</i> & text");
  B->SetWidth(120);
  // Two panels have indexes 0 and 1, so index 2 raises EInvalidOperation.
  EXPECT_THROW(Bar->Panels()->Items(2), EInvalidOperation);
  QList<QLabel*> Labels = Bar->Handle()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(Labels.size(), 2);
  // The labels are sorted by x, so the checks go by place and not by the order findChildren
  // returns.
  std::sort(Labels.begin(), Labels.end(), [](QLabel* X, QLabel* Y) { return X->x() < Y->x(); });
  EXPECT_EQ(Labels[0]->geometry().width(), 60);
  EXPECT_EQ(Labels[0]->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(Labels[0]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(Labels[1]->x(), 60);
  EXPECT_EQ(Labels[1]->text().toStdString(), "<i>plain</i> & text");
  EXPECT_EQ(Labels[1]->textFormat(), Qt::PlainText);
  EXPECT_EQ(Labels[1]->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(Labels[1]->geometry().right(), 499) << "the last panel reaches the bar's end";
  EXPECT_EQ(B->Width(), 120);
}

// ---- the event boundary: clicks and timers

class VisualEvents : public ::testing::Test {
 protected:
  // Saves the application's exception handler, display and title. It then installs a handler that
  // records every sender and message, so an exception escaping an event handler is checked here
  // instead of shown.
  void SetUp() override {
    FSavedHandler = Application->OnException();
    FSavedDisplay = Application->ExceptionDisplay();
    FSavedTitle = Application->Title();
    Application->SetOnException([this](TObject* Sender, Exception* E) {
      Senders.push_back(Sender);
      Messages.push_back(E->Message());
    });
  }
  // Restores all three saved settings and clears the main form, so that later tests start without
  // them.
  void TearDown() override {
    Application->SetOnException(FSavedHandler);
    Application->SetExceptionDisplay(FSavedDisplay);
    Application->SetTitle(FSavedTitle);
    Application->SetMainForm(nullptr);
  }
  std::vector<TObject*> Senders;
  std::vector<std::string> Messages;

 private:
  TExceptionEvent FSavedHandler;
  TApplication::TExceptionDisplay FSavedDisplay;
  std::string FSavedTitle;
};

TEST_F(VisualEvents, MouseClickRunsOnClickBehindTheBoundary) {
  // The click arrives through Qt's event delivery. The exception thrown in OnClick must be caught
  // at the boundary and passed to OnException, with the button as sender.
  TForm Form(nullptr);
  auto* Button = new TButton(&Form);
  Button->SetParent(&Form);
  Button->SetCaption("&Go");
  Button->SetOnClick([](TObject*) { throw std::runtime_error("clicked"); });
  Form.Show();
  QTest::mouseClick(Button->Handle(), Qt::LeftButton);
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return !Messages.empty(); }));
  EXPECT_EQ(Senders, std::vector<TObject*>{Button});
  EXPECT_EQ(Messages, std::vector<std::string>{"clicked"});
}

TEST_F(VisualEvents, ClickHandlerMayReleaseItsOwnWindow) {
  // The handler deletes the form that owns its own button and then throws. The boundary must see
  // that the sender has gone and hand on nullptr, not the freed button.
  auto* Form = new TForm(nullptr);
  auto* Button = new TButton(Form);
  Button->SetParent(Form);
  bool Ran = false;
  Button->SetOnClick([&](TObject*) {
    Ran = true;
    delete Form;
    throw Exception("after the release");
  });
  Form->Show();
  QTest::mouseClick(Button->Handle(), Qt::LeftButton);
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return !Messages.empty(); }));
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Senders, std::vector<TObject*>{nullptr}) << "the released sender is not handed on";
}

TEST_F(VisualEvents, TimerRunsBehindTheBoundaryWithItselfAsSender) {
  // Every tick throws, yet the timer fires again; the second tick disables it before throwing.
  TTimer Timer(nullptr);
  Timer.SetInterval(5);
  int Ticks = 0;
  Timer.SetOnTimer([&](TObject*) {
    if (++Ticks == 2) Timer.SetEnabled(false);
    throw Exception("tick " + std::to_string(Ticks));
  });
  ASSERT_TRUE(quarvel_test::ProcessEventsUntil([&] { return Ticks == 2; }));
  // Events keep running until the limit of 50, with a condition that never holds, so that a third
  // tick would have time to show.
  quarvel_test::ProcessEventsUntil([] { return false; }, 50);
  EXPECT_EQ(Ticks, 2) << "stopped once disabled";
  EXPECT_EQ(Messages, (std::vector<std::string>{"tick 1", "tick 2"}));
  EXPECT_EQ(Senders, (std::vector<TObject*>{&Timer, &Timer}));
}

TEST_F(VisualEvents, RunEndsWhenTheMainFormIsClosedOrReleased) {
  // Run returns once the main form is closed, which leaves it hidden. It also returns when the
  // main form is deleted, and MainForm then reads nullptr. Both single shots fire from inside
  // Run's own loop.
  TForm Main(nullptr);
  Application->SetMainForm(&Main);
  QTimer::singleShot(20, [&] {
    EXPECT_TRUE(Main.Visible());
    Main.Close();
  });
  Application->Run();
  EXPECT_FALSE(Main.Visible());

  auto* Second = new TForm(nullptr);
  Application->SetMainForm(Second);
  QTimer::singleShot(20, [&] { delete Second; });
  Application->Run();
  EXPECT_EQ(Application->MainForm(), nullptr);
}

// ---- the modal boxes

struct TBoxCase {
  const char* Name;
  int Flags;
  std::vector<QMessageBox::StandardButton> Buttons;
  QMessageBox::Icon Icon;
  TAnswer Answer;
  int Result;
};

class VisualMessageBox : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(VisualMessageBox, FlagsGiveButtonsAndIconAndTheAnswerGivesTheResult) {
  // TBoxAnswerer gives C.Answer to the box it sees and records each box. The text and caption must
  // reach the box unchanged, as plain text.
  const TBoxCase& C = GetParam();
  TBoxAnswerer Answerer(C.Answer);
  int Result = Application->MessageBox("Text <b>as is</b>", "Caption", C.Flags);
  EXPECT_EQ(Result, C.Result);
  ASSERT_EQ(Answerer.Seen().size(), 1u);
  const quarvel_test::TBoxSeen& Box = Answerer.Seen()[0];
  EXPECT_EQ(Box.Title, "Caption");
  EXPECT_EQ(Box.Text, "Text <b>as is</b>");
  EXPECT_EQ(Box.Format, Qt::PlainText);
  EXPECT_EQ(Box.Buttons, C.Buttons);
  EXPECT_EQ(Box.Icon, C.Icon);
}

using QB = QMessageBox;
const TAnswer Close{TAnswerKind::Close, QB::NoButton};
// Closing a box without pressing a button gives IDOK for an OK box and IDCANCEL for a
// Yes/No/Cancel box.
INSTANTIATE_TEST_SUITE_P(
    Flags, VisualMessageBox,
    ::testing::Values(
        TBoxCase{"OkPressed", MB_OK, {QB::Ok}, QB::NoIcon, {TAnswerKind::Press, QB::Ok}, IDOK},
        TBoxCase{"OkClosed", MB_OK | MB_ICONSTOP, {QB::Ok}, QB::Critical, Close, IDOK},
        TBoxCase{"YesNoCancelYes", MB_YESNOCANCEL | MB_ICONQUESTION, {QB::Yes, QB::No, QB::Cancel}, QB::Question,
                 {TAnswerKind::Press, QB::Yes}, IDYES},
        TBoxCase{"YesNoCancelNo", 35, {QB::Yes, QB::No, QB::Cancel}, QB::Question, {TAnswerKind::Press, QB::No}, IDNO},
        TBoxCase{"YesNoCancelClosed", 35, {QB::Yes, QB::No, QB::Cancel}, QB::Question, Close, IDCANCEL},
        TBoxCase{"OkCancelCancel", MB_OKCANCEL | MB_ICONWARNING, {QB::Ok, QB::Cancel}, QB::Warning,
                 {TAnswerKind::Press, QB::Cancel}, IDCANCEL},
        TBoxCase{"RetryCancelRetry", MB_RETRYCANCEL | MB_ICONINFORMATION, {QB::Retry, QB::Cancel}, QB::Information,
                 {TAnswerKind::Press, QB::Retry}, IDRETRY},
        TBoxCase{"AbortRetryIgnoreIgnore", MB_ABORTRETRYIGNORE, {QB::Abort, QB::Retry, QB::Ignore}, QB::NoIcon,
                 {TAnswerKind::Press, QB::Ignore}, IDIGNORE},
        TBoxCase{"YesNoNo", MB_YESNO, {QB::Yes, QB::No}, QB::NoIcon, {TAnswerKind::Press, QB::No}, IDNO}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A message of any size: the box shows its beginning, bounded, with a sign that more
// follows, fits the screen, and offers the whole text in its details area.
struct THugeCase {
  const char* Name;
  std::string Message;
  bool Cut;
};

class VisualMessageBoxText : public ::testing::TestWithParam<THugeCase> {};

TEST_P(VisualMessageBoxText, ShowsTheBeginningAndTheWholeTextInDetails) {
  const THugeCase& C = GetParam();
  std::string Shown, Details;
  QSize Size;
  // The callback gets the open box. It records the box's text and size, clicks any button labelled
  // Details, reads the "details" area if it is shown, then presses OK; returning true reports the
  // box as answered.
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    Shown = Box.text().toStdString();
    Size = Box.size();
    // The user opens the details.
    for (QPushButton* B : Box.findChildren<QPushButton*>())
      if (B->text().contains("Details")) B->click();
    if (auto* Area = Box.findChild<QPlainTextEdit*>("details"); Area && Area->isVisible())
      Details = Area->toPlainText().toStdString();
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  EXPECT_EQ(Application->MessageBox(C.Message, "Caption", MB_OK | MB_ICONSTOP), IDOK);
  const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(Size.height(), Screen.height());
  EXPECT_LE(Size.width(), Screen.width());
  if (!C.Cut) {
    EXPECT_EQ(Shown, C.Message);
    EXPECT_EQ(Details, "") << "no details for a message shown whole";
    return;
  }
  // A cut message shows at most 12 line feeds, that is 13 lines. It holds at most 13 * 101
  // characters and includes the sign.
  EXPECT_LE(std::count(Shown.begin(), Shown.end(), '\n'), 12);
  EXPECT_LE(QString::fromStdString(Shown).size(), 13 * 101);
  EXPECT_NE(Shown.find("\xE2\x80\xA6"), std::string::npos) << "a sign that more follows";
  // The whole text, its long lines broken into lines of 1,000 characters.
  std::size_t Longest = 0;
  // Walks the details line by line. N is the next line feed or the end, so a last line without a
  // terminator is measured too. P = N + 1 then passes the end and stops the loop.
  for (std::size_t P = 0, N; P <= Details.size(); P = N + 1) {
    N = std::min(Details.find('\n', P), Details.size());
    Longest = std::max(Longest, N - P);
  }
  EXPECT_LE(Longest, 1000u);
  // (The area shows every line end as a line feed.)
  auto Unbroken = [](std::string S) { return std::erase(S, '\n'), std::erase(S, '\r'), S; };
  EXPECT_TRUE(Unbroken(Details) == Unbroken(C.Message)) << "the details hold the whole text";
}

// The Copy button and Ctrl+C copy the whole text, and so does a selection of all of the
// details area: as it is, with its own line ends and without the breaks the area shows.
TEST_P(VisualMessageBoxText, CopyGivesTheWholeTextAsItIs) {
  // The box is given a function that returns the whole message. Both the copy button and Ctrl+C,
  // sent to the focus widget, must put every byte on the clipboard, even the ten-megabyte case.
  // Copying a selection of the details area is checked only for cut messages, the ones that have
  // such an area.
  const THugeCase& C = GetParam();
  std::string ByButton, ByKeys, BySelection;
  bool StayedUp = false;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    QClipboard* Clip = QGuiApplication::clipboard();
    Clip->clear();
    if (auto* Copy = Box.findChild<QPushButton*>("copy")) Copy->click();
    ByButton = Clip->text().toStdString();
    StayedUp = Box.isVisible();
    Clip->clear();
    QTest::keyClick(Box.focusWidget() ? Box.focusWidget() : &Box, Qt::Key_C, Qt::ControlModifier);
    ByKeys = Clip->text().toStdString();
    for (QPushButton* B : Box.findChildren<QPushButton*>())
      if (B->text().contains("Details")) B->click();
    Clip->clear();
    if (auto* Area = Box.findChild<QPlainTextEdit*>("details"); Area && Area->isVisible()) {
      Area->selectAll();
      Area->copy();
    }
    BySelection = Clip->text().toStdString();
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  EXPECT_EQ(Application->MessageBox(C.Message, "Caption", MB_OK, [&] { return C.Message; }), IDOK);
  EXPECT_TRUE(StayedUp) << "Copy leaves the box up";
  // EXPECT_TRUE with == prints only sizes on failure, not megabytes of text.
  EXPECT_TRUE(ByButton == C.Message) << ByButton.size() << " bytes copied of " << C.Message.size();
  EXPECT_TRUE(ByKeys == C.Message) << ByKeys.size() << " bytes copied of " << C.Message.size();
  if (C.Cut) {
    EXPECT_TRUE(BySelection == C.Message) << BySelection.size() << " bytes copied of " << C.Message.size();
  }
}

// TwelveLines is still shown whole. The other three exceed the limits: a single 1 MB line, 10 MB
// of 3000-character lines ending in CR LF, and a thousand short lines.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VisualMessageBoxText,
    ::testing::Values(THugeCase{"Short", "Disk not ready", false},
                      THugeCase{"TwelveLines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", false},
                      THugeCase{"OneMegabyteLine", std::string(1 << 20, 'x'), true},
                      THugeCase{"TenMegabytesOfLines", [] { std::string S; while (S.size() < (10u << 20)) S += std::string(3000, 'y') + "\r\n"; return S; }(), true},
                      THugeCase{"ThousandLines", [] { std::string S; for (int I = 0; I < 1000; ++I) S += "line " + std::to_string(I) + "\n"; return S; }(), true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A box that opens while another waits stands offset from it.
TEST_F(VisualEvents, BoxOpenedWhileAnotherWaitsIsOffset) {
  QPointer<QMessageBox> First;
  QPoint FirstAt, SecondAt;
  bool Opened = false;
  // The first call leaves the first box open (it returns false) and queues a second MessageBox
  // with zero delay. That call opens from inside the first box's wait. The positions are read when
  // the answerer sees the second box, which it then closes; the first is closed on its next turn.
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    if (!Opened) {
      Opened = true;
      First = &Box;
      QTimer::singleShot(0, [] { Application->MessageBox("same text", "same", MB_OK); });
      return false;
    }
    if (&Box == First) {
      Box.button(QMessageBox::Ok)->click();
      return true;
    }
    // First is a QPointer, so it reads null if the first box is already gone, and its position
    // then counts as the origin.
    FirstAt = First ? First->pos() : QPoint();
    SecondAt = Box.pos();
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  EXPECT_EQ(Application->MessageBox("same text", "same", MB_OK), IDOK);
  EXPECT_EQ(SecondAt - FirstAt, QPoint(32, 32));
}

TEST_F(VisualEvents, MessageBoxKeepsDeliveringEventsWhileItWaits) {
  // The timer ticks every 5 while the box waits. The answerer declines, returning false, until
  // three ticks have run, so the test ends only if the wait keeps delivering events.
  TTimer Timer(nullptr);
  Timer.SetInterval(5);
  int Ticks = 0;
  Timer.SetOnTimer([&](TObject*) { ++Ticks; });
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    if (Ticks < 3) return false;
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  EXPECT_EQ(Application->MessageBox("wait", "t", MB_OK), IDOK);
  EXPECT_GE(Ticks, 3);
}

// The exception box copies what its dispatcher says the exception is about, or else its
// message; a nested display's details give way to the outer ones when it ends.
TEST_F(VisualEvents, ExceptionBoxCopiesTheShownDetailsOrTheMessage) {
  // With no handler and Initialize called, escaping exceptions go to the modal box. Each click
  // copies the box's text. With no TShownDetails alive it copies the message; inside Inner it
  // copies the inner record; once Inner ends, the outer record; and after both end, the message
  // again.
  Application->SetOnException({});
  Application->Initialize();
  std::vector<std::string> Copied;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Box.focusWidget() ? Box.focusWidget() : &Box, Qt::Key_C, Qt::ControlModifier);
    Copied.push_back(QGuiApplication::clipboard()->text().toStdString());
    Box.button(QMessageBox::Ok)->click();
    return true;
  });
  TButton Button(nullptr);
  Button.SetOnClick([](TObject*) { throw Exception("Disk not ready"); });
  Button.Click();
  {
    TShownDetails Outer([] { return std::string("outer record"); });
    {
      TShownDetails Inner([] { return std::string("inner record"); });
      Button.Click();
    }
    Button.Click();
  }
  Button.Click();
  EXPECT_EQ(Copied, (std::vector<std::string>{"Disk not ready", "inner record", "outer record", "Disk not ready"}));
}

TEST_F(VisualEvents, InitializeMakesShowExceptionAModalBoxWithTheTitle) {
  // The box takes its title from SetTitle. It shows the message as plain text, with the Critical
  // icon.
  Application->SetOnException({});
  Application->Initialize();
  Application->SetTitle("shop");
  TBoxAnswerer Answerer({TAnswerKind::Press, QMessageBox::Ok});
  TButton Button(nullptr);
  Button.SetOnClick([](TObject*) { throw Exception("Disk <b>not</b> ready"); });
  Button.Click();
  ASSERT_EQ(Answerer.Seen().size(), 1u);
  EXPECT_EQ(Answerer.Seen()[0].Title, "shop");
  EXPECT_EQ(Answerer.Seen()[0].Text, "Disk <b>not</b> ready");
  EXPECT_EQ(Answerer.Seen()[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Answerer.Seen()[0].Format, Qt::PlainText);
}

}  // namespace
