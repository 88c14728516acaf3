#include "vmWindow.h"

#include <array>
#include <memory>
#include <vector>

#include "vcl/core/StackText.h"
#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"
#include "vcl/core/Windows.h"
#include "vcl/packages/Package.h"
#include "vcl/visual/ComCtrls.h"
#include "vcl/visual/Graphics.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"

namespace vmWindow {

using VmExcept::TFieldSelection;

const vcl::TMetaClass& TVelmarWindow::StaticClass() {
  using W = TVelmarWindow;
  static const vcl::TMetaClass Meta{
      "TVelmarWindow", &typeid(TVelmarWindow), &vcl::TComponent::StaticClass(), vcl::Creator<W>,
      {
          vcl::Prop("Active", &W::Active, &W::SetActive),
          TFieldSelection::FlagProp<W>(VmExcept::fdDate),
          vcl::Prop("WindowBorder", &W::WindowBorder, &W::SetWindowBorder, &vcl::FormBorderStyleInfo),
          vcl::Prop("WindowDisplay", &W::WindowDisplay, &W::SetWindowDisplay, &vcl::PositionInfo),
          vcl::Prop("WindowLeft", &W::WindowLeft, &W::SetWindowLeft),
          vcl::Prop("WindowTop", &W::WindowTop, &W::SetWindowTop),
          vcl::Prop("WindowHeight", &W::WindowHeight, &W::SetWindowHeight),
          vcl::Prop("WindowWidth", &W::WindowWidth, &W::SetWindowWidth),
          TFieldSelection::FlagProp<W>(VmExcept::fdTime),
          TFieldSelection::FlagProp<W>(VmExcept::fdUser),
          TFieldSelection::FlagProp<W>(VmExcept::fdApplication),
          TFieldSelection::FlagProp<W>(VmExcept::fdClass),
          TFieldSelection::FlagProp<W>(VmExcept::fdComponent),
          TFieldSelection::FlagProp<W>(VmExcept::fdMessage),
          TFieldSelection::FlagProp<W>(VmExcept::fdRemark),
          vcl::Prop("OnBeforeRecord", &W::OnBeforeRecord, &W::SetOnBeforeRecord),
          vcl::Prop("OnAfterRecord", &W::OnAfterRecord, &W::SetOnAfterRecord),
      }};
  return Meta;
}
const vcl::TMetaClass& TVelmarWindow::ClassType() const { return StaticClass(); }

// Named by the library's link options (see the hub's).
extern "C" const bool quarvel_registered_window = (vcl::RegisterClass(TVelmarWindow::StaticClass()), true);

TVelmarWindow::TVelmarWindow(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

void TVelmarWindow::SetActive(bool Value) { FActive = Value; }

// The window stays with its rows (it belongs to the main form); its Clear button no
// longer reaches this component.
TVelmarWindow::~TVelmarWindow() {
  SetActive(false);
  if (FClearButton) FClearButton->SetOnClick({});
}

void TVelmarWindow::RecordException(vcl::TObject* Sender) {
  if (!FActive) return;
  // While the process ends nobody sees the window, and its display may already be gone
  // (a lost X connection): the lasting recorders take the exception alone.
  if (vcl::Application->Ending()) return;
  if (!vcl::Is<VmExcept::TVelmar>(Sender)) return;
  if (!FListForm) QuarvelWindowCreate(Sender);
  if (FListForm) QuarvelWindowUpdate(Sender);
}

namespace {

// "QuarvelWindow" while the main form holds no component of that name; otherwise the
// first free one of "QuarvelWindow2", "QuarvelWindow3", ...
std::string UniqueWindowName(const vcl::TComponent* Owner) {
  const std::string Base = "QuarvelWindow";
  if (!Owner) return Base;
  std::string Name = Base;
  for (int I = 2; Owner->FindComponent(Name); ++I) Name = Base + vcl::IntToStr(I);
  return Name;
}

// The whole record of a row and its stack, in a box that copies it; then the list has the
// focus again. Nothing for the blank row of an empty list.
void ShowRowDetails(vcl::TStringGrid& Grid) {
  const int Row = Grid.Row();
  if (Row < Grid.FixedRows() || Row >= Grid.RowCount()) return;
  std::array<std::string, VmExcept::FieldCount> Values;
  bool Blank = true;
  for (int C = 0; C < VmExcept::FieldCount; ++C) {
    Values[static_cast<std::size_t>(C)] = Grid.Cells(C, Row);
    Blank = Blank && Values[static_cast<std::size_t>(C)].empty();
  }
  if (Blank) return;
  const std::string Text = VmExcept::RecordText(Values, Grid.RowHint(Row));
  // Events run while the box waits: the window may be released meanwhile.
  vcl::TComponentRef<vcl::TStringGrid> Guard(&Grid);
  vcl::Application->MessageBox(Text, "Exception details", vcl::MB_OK | vcl::MB_ICONINFORMATION, [Text] { return Text; });
  if (Guard) Guard->SetFocus();
}

// The list's context menu: what each item copies of the row it was opened on.
std::vector<vcl::TStringGrid::TCopyItem> CopyMenu() {
  using G = const vcl::TStringGrid&;
  return {{"Copy &Row", [](G Grid, int Row) { return Grid.RowText(Row); }, {}},
          {"Copy &Message", [](G Grid, int Row) { return Grid.Cells(VmExcept::fdMessage, Row); }, {}},
          {"Copy &Stack", [](G Grid, int Row) { return Grid.RowHint(Row); },
           [](G Grid, int Row) { return Grid.HasRowHint(Row); }}};
}

}  // namespace

void TVelmarWindow::QuarvelWindowCreate(vcl::TObject*) {
  using namespace vcl;
  FWindowComplete = false;
  TForm* Main = Application->MainForm();
  auto* Form = new TForm(Main);
  FListForm = Form;
  TComponentRef<TForm> Guard(Form);
  try {
    Form->SetIcon(Application->Icon());
    Form->SetName(UniqueWindowName(Main));
    Form->SetFormStyle(fsStayOnTop);
    Form->SetWindowState(wsNormal);
    Form->SetCaption("Quarvel - " + Application->Title() + " Exception List");
    Form->SetBorderStyle(FWindowBorder);
    Form->SetPosition(FWindowDisplay);
    Form->SetLeft(FWindowLeft);
    Form->SetTop(FWindowTop);
    Form->SetHeight(FWindowHeight);
    Form->SetWidth(FWindowWidth);

    auto* Bar = new TStatusBar(Form);
    FListStatusBar = Bar;
    Bar->SetParent(Form);
    Bar->SetSizeGrip(true);
    Bar->SetHeight(22);
    for (int I = 0; I < 3; ++I) Bar->Panels()->Add();
    struct TPanelSetup {
      TAlignment Alignment;
      TStatusPanelBevel Bevel;
      std::string Text;
      int Width;
    };
    const TPanelSetup Panels[3] = {{taCenter, pbNone, "", 50},
                                   {taLeftJustify, pbLowered, "Records: 0", 100},
                                   {taLeftJustify, pbLowered, "Application: " + Application->Title(), 150}};
    for (int I = 0; I < 3; ++I) {
      TStatusPanel* P = Bar->Panels()->Items(I);
      P->SetAlignment(Panels[I].Alignment);
      P->SetBevel(Panels[I].Bevel);
      P->SetText(Panels[I].Text);
      P->SetWidth(Panels[I].Width);
    }
    TControlStyle Style = Bar->ControlStyle();
    Style.Include(csAcceptsControls);
    Bar->SetControlStyle(Style);

    auto* Button = new TButton(Bar);
    FClearButton = Button;
    Button->SetParent(Bar);
    Button->SetLeft(0);
    Button->SetTop(0);
    Button->SetHeight(22);
    Button->SetWidth(50);
    Button->SetCaption("&Clear");
    // Guarded: a click that comes after this component is gone does nothing.
    Button->SetOnClick([Self = TComponentRef<TVelmarWindow>(this)](TObject* Sender) {
      if (Self) Self->QuarvelButtonOnClick(Sender);
    });
    Button->SetVisible(true);

    auto* Grid = new TStringGrid(Form);
    FListGrid = Grid;
    Grid->SetParent(Form);
    Grid->SetAlign(alClient);
    TGridOptions Options = Grid->Options();
    Options.Include(goColSizing);
    Options.Include(goRowSelect);
    Grid->SetOptions(Options);
    Grid->SetDefaultColWidth(100);
    Grid->SetDefaultRowHeight(17);
    Grid->SetFixedCols(0);
    Grid->SetFixedRows(1);
    Grid->SetColCount(8);
    Grid->SetRowCount(2);
    for (int C = 0; C < VmExcept::FieldCount; ++C)
      Grid->SetCells(C, 0, std::string(VmExcept::FieldLabels[static_cast<std::size_t>(C)]));
    for (int C = 0; C < VmExcept::FieldCount; ++C)
      if (!Selected(static_cast<VmExcept::TField>(C))) Grid->SetColWidths(C, 0);
    // The message, the longest field, takes the width the other columns leave.
    Grid->SetFillCol(VmExcept::fdMessage);
    // Beyond the build's steps: the keys and copying of the list.
    Grid->SetOnDblClick([](TObject* G) { ShowRowDetails(*static_cast<TStringGrid*>(G)); });
    Grid->SetCopyMenu(CopyMenu());
    Form->SetCloseOnEscape(true);
    FFirstRowBlank = true;
    Form->Show();
  } catch (...) {
    // A window whose build failed is never appended to: it goes, and the next recording
    // builds a new one. The failure passes on to the dispatch.
    FListForm = nullptr;
    FListStatusBar = nullptr;
    FClearButton = nullptr;
    FListGrid = nullptr;
    delete Guard.Get();
    throw;
  }
  FWindowComplete = true;
}

void TVelmarWindow::QuarvelWindowUpdate(vcl::TObject* Sender) {
  auto* Hub = dynamic_cast<VmExcept::TVelmar*>(Sender);
  vcl::TStringGrid* Grid = FListGrid;
  vcl::TStatusBar* Bar = FListStatusBar;
  if (!Hub || !FWindowComplete || !FListForm || !Grid || !Bar) return;
  if (!FFirstRowBlank) Grid->SetRowCount(Grid->RowCount() + 1);
  const int Target = Grid->RowCount() - 1;
  for (int C = 0; C < VmExcept::FieldCount; ++C)
    Grid->SetCells(C, Target, VmExcept::FieldValue(*Hub, static_cast<VmExcept::TField>(C)));
  // With stacks captured, each cell's tooltip and the row's details add where it was
  // thrown. The row keeps the frames; naming them takes milliseconds, so it waits until
  // someone looks.
  if (std::shared_ptr<const vcl::TStackFrames> Frames = Hub->ExceptionFrames())
    Grid->SetRowHint(Target, [Frames = std::move(Frames)] { return vcl::StackText(*Frames); });
  Grid->SetRow(Grid->RowCount() - 1);
  FFirstRowBlank = false;
  Bar->Panels()->Items(1)->SetText("Records: " + vcl::IntToStr(Grid->RowCount() - 1));
  FListForm->Show();
}

void TVelmarWindow::QuarvelButtonOnClick(vcl::TObject*) {
  vcl::TComponentRef<TVelmarWindow> Self(this);
  const int Answer = vcl::Application->MessageBox("Delete all records?", "Question", vcl::MB_YESNOCANCEL | vcl::MB_ICONQUESTION);
  // Events ran while the question waited: this component, the window or its parts may
  // have gone meanwhile.
  if (!Self) return;
  if (FListGrid) FListGrid->SetFocus();
  if (Answer != vcl::IDYES) return;
  vcl::TStringGrid* Grid = FListGrid;
  vcl::TStatusBar* Bar = FListStatusBar;
  if (!Grid || !Bar) return;
  // The view hears of the clearing once, at its end, rather than of each row.
  struct THold {
    vcl::TStringGrid* Grid;
    ~THold() { Grid->EndUpdate(); }
  } Hold{Grid};
  Grid->BeginUpdate();
  const int R = Grid->RowCount() - 1;
  for (int Row = R; Row >= 1; --Row) {
    Grid->SetRow(Row);
    for (int C = 0; C < Grid->ColCount(); ++C) Grid->SetCells(C, Row, "");
    Grid->SetRowHint(Row, "");
    if (Row > 1) Grid->SetRowCount(Grid->RowCount() - 1);
  }
  Bar->Panels()->Items(1)->SetText("Records: 0");
  FFirstRowBlank = true;
}


// ---- module routines

namespace {
vcl::TModuleCounter Counter;
}

void Initialization() { Counter.Initialize(); }
void Finalization() { Counter.Finalize(); }

void Register() {
  const vcl::TComponentClass Classes[] = {&TVelmarWindow::StaticClass()};
  vcl::RegisterComponents("Quarvel", Classes, 0);
}

}  // namespace vmWindow
