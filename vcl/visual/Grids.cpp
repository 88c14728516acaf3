/*
 * Shows a string grid's cells in a QTableView. TGridModel reads TStringGrid's row-major cell
 * store: when there are fixed rows, grid row 0 goes in the horizontal header and grid row r sits
 * at view row r - HeaderRows(). Most row-count changes, and cell changes made between BeginUpdate
 * and EndUpdate, are recorded in FShownRows, FLowRows, FDirtyFirst/FDirtyLast and FHeaderDirty.
 * ShowChanges flushes them, from the model's paced Show timer or the last EndUpdate. A selection
 * of a row the view does not have yet waits in FSelectPending until that flush. TGridKeys routes
 * Copy and Enter to the grid, and TOnResize keeps a fill column stretched to the viewport.
 */
#include "Grids.h"

#include <QAbstractTableModel>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <climits>

#include "vcl/core/Application.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/Excerpt.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

// The grid's cells as Qt's view reads them: the first fixed row becomes the header.
class TGridModel : public QAbstractTableModel {
 public:
  // Show is single-shot, so many changes in one interval give one showing; its timeout runs
  // ShowChanges through Application->InvokeHandler with the grid as sender.
  explicit TGridModel(TStringGrid& Grid) : FGrid(Grid) {
    Show.setSingleShot(true);
    QObject::connect(&Show, &QTimer::timeout, [this] {
      Application->InvokeHandler(&FGrid, [this] { FGrid.ShowChanges(); });
    });
  }

  // Paces what the view hears of the grid's changes.
  QTimer Show;
  // Time since the last ShowChanges; ScheduleShow starts Show for only what is left of its
  // interval.
  QElapsedTimer SinceShown;

  // The rows the view has been told of; rows added since come with the next showing.
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FGrid.FShownRows; }
  // Every column, fixed ones included, is a view column; only rows are shifted by the header.
  int columnCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FGrid.FColCount; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    // A row the grid dropped is still in the view until it hears of that.
    if (!Index.isValid() || Index.row() + FGrid.HeaderRows() >= FGrid.FRowCount) return {};
    // View row r reads grid row r + HeaderRows(): with FixedRows 1, view row 0 shows grid row 1;
    // with FixedRows 0, it shows grid row 0.
    const std::string& Value = FGrid.Cells(Index.column(), Index.row() + FGrid.HeaderRows());
    switch (Role) {
      // A cell shows the beginning of its first line, whatever the value's length.
      case Qt::DisplayRole: return qt::Excerpt(Value, {1, 1000}).Text;
      // Its tooltip shows every line, then the row's hint (the stack where it was
      // thrown); a text too long to read there is cut with a sign.
      case Qt::ToolTipRole: {
        const std::string& Hint = FGrid.RowHint(Index.row() + FGrid.HeaderRows());
        // The value and the hint are separated by a blank line; with an empty hint the tip is the
        // value alone.
        const std::string Tip = Hint.empty() ? Value : Value + "\n\n" + Hint;
        // A null QVariant when both are empty, so an empty cell on a row without a hint gets no
        // tooltip.
        return Tip.empty() ? QVariant() : QVariant(TipText(Tip));
      }
      // The editor gets the whole value, every line, not the excerpt the cell displays.
      case Qt::EditRole: return qt::Str(Value);
      default: return {};
    }
  }
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    // Only the horizontal header has text, and only while a header row exists; NewView hides the
    // vertical header.
    if (Role != Qt::DisplayRole) return {};
    if (Orientation == Qt::Horizontal && FGrid.HeaderRows() && Section < FGrid.FColCount)
      return qt::Str(FGrid.Cells(Section, 0));
    return {};
  }
  // The tooltip's text, cut to fit the free area of the view's screen.
  QString TipText(const std::string& Tip) const {
    const QWidget* View = FGrid.Handle();
    // The view's screen if it has one, else the primary screen; without any screen a fixed area is
    // used.
    const QScreen* S = View && View->screen() ? View->screen() : QGuiApplication::primaryScreen();
    const QRect Area = S ? S->availableGeometry() : QRect(0, 0, 800, 600);
    return qt::ExcerptToFit(Tip, {60, 300}, Area, QFontMetrics(QToolTip::font()));
  }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Cells are editable only under goEditing, which ApplyOptions also turns into the view's edit
    // triggers.
    if (FGrid.FOptions.Contains(goEditing)) F |= Qt::ItemIsEditable;
    return F;
  }
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
    // Refuses a row the grid has dropped but the view still shows.
    if (!Index.isValid() || Role != Qt::EditRole || Index.row() + FGrid.HeaderRows() >= FGrid.FRowCount) return false;
    // Written through SetCells, so the edit reaches CellChanged like any change the program makes.
    FGrid.SetCells(Index.column(), Index.row() + FGrid.HeaderRows(), qt::Std(Value.toString()));
    return true;
  }

  // Qt's notifications, used by the grid around its own changes.
  using QAbstractTableModel::beginInsertColumns;
  using QAbstractTableModel::beginInsertRows;
  using QAbstractTableModel::beginRemoveColumns;
  using QAbstractTableModel::beginRemoveRows;
  using QAbstractTableModel::beginResetModel;
  using QAbstractTableModel::endInsertColumns;
  using QAbstractTableModel::endInsertRows;
  using QAbstractTableModel::endRemoveColumns;
  using QAbstractTableModel::endRemoveRows;
  using QAbstractTableModel::endResetModel;
  // ARow is a grid row. Only grid row 0 can be the header, so ARow < Header means a header cell;
  // between BeginUpdate and EndUpdate its change waits in FHeaderDirty. A data row's changes widen
  // FDirtyFirst..FDirtyLast: changes to view rows 3 and then 1 leave 1..3. Outside an update the
  // view is told of the one cell at once.
  void CellChanged(int ACol, int ARow) {
    const int Header = FGrid.HeaderRows();
    if (ARow < Header) {
      if (FGrid.FUpdateCount)
        FGrid.FHeaderDirty = true;
      else
        emit headerDataChanged(Qt::Horizontal, ACol, ACol);
      return;
    }
    const int Row = ARow - Header;
    if (Row >= FGrid.FShownRows) return;  // the view gets it with the row
    if (FGrid.FUpdateCount) {
      FGrid.FDirtyFirst = FGrid.FDirtyFirst < 0 ? Row : std::min(FGrid.FDirtyFirst, Row);
      FGrid.FDirtyLast = std::max(FGrid.FDirtyLast, Row);
    } else {
      emit dataChanged(index(Row, ACol), index(Row, ACol));
    }
  }

 private:
  // The grid owns this model through FModel.
  TStringGrid& FGrid;
};

// Hands the view's key presses to the grid first.
class TGridKeys : public QObject {
 public:
  explicit TGridKeys(TStringGrid& Grid) : FGrid(Grid) {}
  bool eventFilter(QObject*, QEvent* Event) override;

 private:
  TStringGrid& FGrid;  // the grid owns this filter
};

namespace {

// Made before the TWinControl base takes it, so EnsureApplication runs first to have a
// QApplication for the widget. The vertical header is hidden and fixed-size with no minimum, so
// every row takes DefaultRowHeight, even 0; columns may shrink to 0 too. Word wrap is off, so a
// cell keeps to one line.
QTableView* NewView() {
  qt::EnsureApplication();
  auto* V = new QTableView;
  V->verticalHeader()->hide();
  V->verticalHeader()->setMinimumSectionSize(0);
  V->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  V->horizontalHeader()->setMinimumSectionSize(0);
  V->horizontalHeader()->setHighlightSections(false);
  V->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  V->setWordWrap(false);
  return V;
}

}  // namespace

const TMetaClass& TStringGrid::StaticClass() {
  using G = TStringGrid;
  // Built once, at the first call; each listed property is reached by name through the getter and
  // setter given.
  static const TMetaClass Meta{"TStringGrid", &typeid(TStringGrid), &TWinControl::StaticClass(), Creator<TStringGrid>,
                               {Prop("ColCount", &G::ColCount, &G::SetColCount),
                                Prop("RowCount", &G::RowCount, &G::SetRowCount),
                                Prop("FixedCols", &G::FixedCols, &G::SetFixedCols),
                                Prop("FixedRows", &G::FixedRows, &G::SetFixedRows),
                                Prop("DefaultColWidth", &G::DefaultColWidth, &G::SetDefaultColWidth),
                                Prop("DefaultRowHeight", &G::DefaultRowHeight, &G::SetDefaultRowHeight)}};
  return Meta;
}
const TMetaClass& TStringGrid::ClassType() const { return StaticClass(); }

// The order of the setters matters. SetDefaultColWidth comes before SetColCount, which gives new
// columns that width. SetRowCount and SetColCount come before SetFixedRows and SetFixedCols, which
// throw unless the fixed count is below the total. Traced: SetRowCount(5) with no fixed rows
// schedules a showing of 5 rows. SetFixedRows(1) then resets the model with FShownRows 4, so
// SetRow(1), view row 0, is selected at once.
TStringGrid::TStringGrid(TComponent* AOwner)
    : TWinControl(AOwner, NewView()), FModel(std::make_unique<TGridModel>(*this)) {
  // The model lives in FModel, not as the view's child.
  static_cast<QTableView*>(Handle())->setModel(FModel.get());
  auto* View = static_cast<QTableView*>(Handle());
  // The view goes with this grid, and the connections with the view.
  QObject::connect(View, &QAbstractItemView::doubleClicked, [this] {
    if (FOnDblClick) Application->InvokeHandler(this, [this] { FOnDblClick(this); });
  });
  // CustomContextMenu makes the view emit customContextMenuRequested instead of showing its own
  // menu.
  View->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(View, &QWidget::customContextMenuRequested, [this](const QPoint& Pos) {
    Application->InvokeHandler(this, [&] { PopUpCopyMenu(Pos); });
  });
  FKeys = std::make_unique<TGridKeys>(*this);
  // The filter sees the view's events before the view does, so the grid takes Copy and Enter
  // first.
  View->installEventFilter(FKeys.get());
  SetBounds(0, 0, 320, 120);
  // Default options; ApplyOptions below turns them into the view's settings once the counts are in
  // place.
  FOptions = TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  SetDefaultRowHeight(24);
  SetDefaultColWidth(64);
  SetRowCount(5);
  SetColCount(5);
  SetFixedRows(1);
  SetFixedCols(1);
  ApplyOptions();
  SetRow(1);
}

TStringGrid::~TStringGrid() {
  // The view lets go of the model and the key filter before they go.
  if (auto* V = static_cast<QTableView*>(Handle())) {
    V->removeEventFilter(FKeys.get());
    V->setModel(nullptr);
  }
}

// Both indices count fixed cells; rows are checked against FRowCount, not against the rows the
// view has been told of.
void TStringGrid::CheckIndex(int ACol, int ARow) const {
  if (ACol < 0 || ACol >= FColCount || ARow < 0 || ARow >= FRowCount)
    throw EInvalidGridOperation("Grid index out of range");
}

// At least one column is kept, and fixed columns are cut to leave one that is not fixed. Columns
// reach the view at once, even between BeginUpdate and EndUpdate, unlike rows.
void TStringGrid::SetColCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == FColCount) return;
  if (Value <= FFixedCols) FFixedCols = Value - 1;
  auto* V = static_cast<QTableView*>(Handle());
  if (Value > FColCount) {
    int Old = FColCount;
    // The begin/end pair brackets the change of FColCount and every row's resize, so the view
    // never reads a count that does not match the cells.
    FModel->beginInsertColumns({}, Old, Value - 1);
    FColCount = Value;
    for (auto& R : FCells) R.resize(static_cast<std::size_t>(Value));
    FModel->endInsertColumns();
    // New columns are shown with the default width; the existing columns keep theirs.
    if (V)
      for (int C = Old; C < Value; ++C) {
        V->setColumnHidden(C, false);
        V->setColumnWidth(C, DefaultColWidth());
      }
  } else {
    FModel->beginRemoveColumns({}, Value, FColCount - 1);
    FColCount = Value;
    for (auto& R : FCells) R.resize(static_cast<std::size_t>(Value));
    FModel->endRemoveColumns();
  }
  // The current column stays among the non-fixed columns: with FixedCols 1 and 3 columns it is 1
  // or 2.
  FCol = std::clamp(FCol, FFixedCols, FColCount - 1);
}

void TStringGrid::SetRowCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == FRowCount) return;
  // Fixed rows are cut first, so one row is left that is not fixed, while FRowCount still passes
  // SetFixedRows' check.
  if (Value <= FFixedRows) SetFixedRows(Value - 1);
  const int OldRows = DataRows();
  FRowCount = Value;
  // New rows are rows of FColCount empty strings. The cells change at once; the view keeps
  // FShownRows until ShowChanges.
  FCells.resize(static_cast<std::size_t>(Value), std::vector<std::string>(static_cast<std::size_t>(FColCount)));
  const int NewRows = DataRows();
  if (NewRows < OldRows) {
    // Hints of removed rows go, so a row that comes back starts without one.
    FRowHints.erase(FRowHints.lower_bound(Value), FRowHints.end());
    // Traced: with 10 data rows shown, shrinking to 4 and growing to 8 between BeginUpdate and
    // EndUpdate leaves FLowRows 4. ShowChanges then marks rows 4..7 changed, because they hold new
    // cells.
    FLowRows = std::min(FLowRows, NewRows);
    // Rows the view shows go from it at once, unless the changes are held for EndUpdate.
    if (!FUpdateCount) ShowChanges();
  } else if (NewRows > OldRows && !FUpdateCount) {
    // Growth outside an update is paced: the rows come with the next showing.
    ScheduleShow();
  }
  // The selection stays inside the grid, on the last row if its own went.
  if (FRow >= FRowCount || Row() >= FRowCount) SetRow(std::max(FRowCount - 1, FFixedRows));
}

void TStringGrid::SetFixedCols(int Value) {
  // At least one column must be left that is not fixed; FCol moves right of the fixed ones.
  if (Value < 0 || Value >= FColCount) throw EInvalidGridOperation("Fixed column count must be less than column count");
  FFixedCols = Value;
  FCol = std::max(FCol, FFixedCols);
}

void TStringGrid::SetFixedRows(int Value) {
  if (Value < 0 || Value >= FRowCount) throw EInvalidGridOperation("Fixed row count must be less than row count");
  // Only a change between no fixed rows and some moves the view: the header appears or goes, and
  // every data row shifts by one. Going from 1 to 2 fixed rows changes nothing in the view, since
  // grid row 1 stays its row 0.
  bool HeaderChanges = (Value > 0) != (FFixedRows > 0);
  if (HeaderChanges) FModel->beginResetModel();
  FFixedRows = Value;
  if (HeaderChanges) {
    // The reset makes the view read everything again, so pending row and cell changes are dropped
    // and FShownRows becomes the new data-row count: 5 rows going to FixedRows 1 give a header and
    // 4 rows.
    FShownRows = FLowRows = DataRows();
    FDirtyFirst = FDirtyLast = -1;
    FHeaderDirty = false;
    FModel->endResetModel();
    if (auto* V = static_cast<QTableView*>(Handle())) V->horizontalHeader()->setVisible(Value > 0);
  }
  if (FRow < FFixedRows) SetRow(FFixedRows);
}

int TStringGrid::DefaultColWidth() const {
  auto* V = static_cast<QTableView*>(Handle());
  // 0 when there is no view.
  return V ? V->horizontalHeader()->defaultSectionSize() : 0;
}

void TStringGrid::SetDefaultColWidth(int Value) {
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return;
  // Every column gets the new width; 0 or less hides all of them.
  V->horizontalHeader()->setDefaultSectionSize(Value);
  for (int C = 0; C < FColCount; ++C) {
    V->setColumnHidden(C, Value <= 0);
    if (Value > 0) V->setColumnWidth(C, Value);
  }
  // A positive width is also the fill column's new least width, and FitFillCol stretches it again.
  if (Value > 0) FFillWidth = Value;
  FitFillCol();
}

int TStringGrid::DefaultRowHeight() const {
  auto* V = static_cast<QTableView*>(Handle());
  return V ? V->verticalHeader()->defaultSectionSize() : 0;
}

void TStringGrid::SetDefaultRowHeight(int Value) {
  // Negative heights become 0; the fixed resize mode set in NewView applies this to every row.
  if (auto* V = static_cast<QTableView*>(Handle())) V->verticalHeader()->setDefaultSectionSize(std::max(Value, 0));
}

int TStringGrid::ColWidths(int Index) const {
  // Only the column is checked; row 0 exists once the constructor has set the row count.
  CheckIndex(Index, 0);
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return 0;
  if (V->isColumnHidden(Index)) return 0;
  // A hidden column reads 0; the fill column reads its least width, not the stretched width the
  // view shows.
  return Index == FFillCol ? FFillWidth : V->columnWidth(Index);
}

void TStringGrid::SetColWidths(int Index, int Value) {
  CheckIndex(Index, 0);
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return;
  // 0 or less hides the column, and a positive width shows it with that width. The fill column is
  // refitted because the space left over has changed.
  V->setColumnHidden(Index, Value <= 0);
  if (Value > 0) V->setColumnWidth(Index, Value);
  FitFillCol();
}

namespace {

// Calls back whenever the watched widget is resized.
class TOnResize : public QObject {
 public:
  explicit TOnResize(std::function<void()> Resized) : FResized(std::move(Resized)) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Resize) FResized();
    // Returns false so the resize still reaches the widget.
    return false;
  }

 private:
  std::function<void()> FResized;
};

}  // namespace

void TStringGrid::SetFillCol(int Value) {
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return;
  // FFillWidth starts at the column's present width, which becomes its least; a column outside the
  // grid gets 0, and FitFillCol leaves it alone.
  FFillCol = Value;
  FFillWidth = Value >= 0 && Value < FColCount ? V->columnWidth(Value) : 0;
  // The watch and its connection are made once; later calls only change which column fills.
  if (FFillWatch) return;
  FFillWatch = std::make_unique<TOnResize>([this] { FitFillCol(); });
  // The viewport's width is the room the columns share, so its resizes refit. The header
  // connection below has FFillWatch as context and ends with it.
  V->viewport()->installEventFilter(FFillWatch.get());
  // A column the program or the user resizes changes what is left; the fill column's own
  // new width is the least it shows from now on.
  QObject::connect(V->horizontalHeader(), &QHeaderView::sectionResized, FFillWatch.get(),
                   [this](int Col, int, int Width) {
                     // FitFillCol's own setColumnWidth emits sectionResized; without this guard
                     // the stretched width would become the least width and the column could never
                     // narrow again.
                     if (FFitting) return;
                     if (Col == FFillCol && Width > 0) FFillWidth = Width;
                     FitFillCol();
                   });
  FitFillCol();
}

void TStringGrid::FitFillCol() {
  auto* V = static_cast<QTableView*>(Handle());
  // Nothing to fit with no fill column, an index past the columns (after ColCount shrank) or a
  // hidden fill column.
  if (!V || FFillCol < 0 || FFillCol >= FColCount || V->isColumnHidden(FFillCol)) return;
  int Others = 0;
  for (int C = 0; C < FColCount; ++C)
    if (C != FFillCol && !V->isColumnHidden(C)) Others += V->columnWidth(C);
  FFitting = true;
  // Traced: a viewport of 500, other visible columns of 64 + 64 + 100 = 228 and a least width of
  // 80 give the fill column max(80, 272) = 272. With a viewport of 250 it gets 80, and the columns
  // overflow the viewport.
  V->setColumnWidth(FFillCol, std::max(FFillWidth, V->viewport()->width() - Others));
  FFitting = false;
}

void TStringGrid::SetOptions(TGridOptions Value) {
  FOptions = Value;
  ApplyOptions();
}

// Sets the view's resize mode, selection, edit triggers, grid lines and Tab handling from
// FOptions.
void TStringGrid::ApplyOptions() {
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return;
  V->horizontalHeader()->setSectionResizeMode(FOptions.Contains(goColSizing) ? QHeaderView::Interactive
                                                                             : QHeaderView::Fixed);
  V->setSelectionBehavior(FOptions.Contains(goRowSelect) ? QAbstractItemView::SelectRows
                                                         : QAbstractItemView::SelectItems);
  V->setSelectionMode(FOptions.Contains(goRangeSelect) ? QAbstractItemView::ExtendedSelection
                                                       : QAbstractItemView::SingleSelection);
  V->setEditTriggers(FOptions.Contains(goEditing) ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                        QAbstractItemView::AnyKeyPressed
                                                  : QAbstractItemView::NoEditTriggers);
  // The view has one switch for lines, so either line option draws both.
  V->setShowGrid(FOptions.Contains(goVertLine) || FOptions.Contains(goHorzLine));
  // Without goTabs, Tab leaves the grid for the next control instead of the next cell.
  V->setTabKeyNavigation(FOptions.Contains(goTabs));
  // Selects the current row again, so a changed goRowSelect takes effect on it.
  if (FRow >= FFixedRows && FRow < FRowCount) SetRow(FRow);
}

const std::string& TStringGrid::Cells(int ACol, int ARow) const {
  CheckIndex(ACol, ARow);
  // The reference points into FCells and is invalidated when SetRowCount or SetColCount resizes
  // it.
  return FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)];
}

void TStringGrid::SetCells(int ACol, int ARow, std::string Value) {
  CheckIndex(ACol, ARow);
  FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)] = std::move(Value);
  FModel->CellChanged(ACol, ARow);
}

const std::string& TStringGrid::RowHint(int ARow) const {
  // Returned for rows without a hint, so the reference stays valid.
  static const std::string None;
  auto It = FRowHints.find(ARow);
  if (It == FRowHints.end()) return None;
  TRowHint& Hint = It->second;
  if (Hint.Produce) {
    // The producer is moved out and cleared before it runs, so it runs at most once; if it throws,
    // the hint stays empty.
    auto Produce = std::move(Hint.Produce);
    Hint.Produce = nullptr;
    Hint.Text = Produce();
  }
  return Hint.Text;
}

void TStringGrid::SetRowHint(int ARow, std::string Value) {
  // Hints may be set on any row, fixed ones too; an empty value removes the hint, and HasRowHint
  // then reads false.
  CheckIndex(0, ARow);
  if (Value.empty())
    FRowHints.erase(ARow);
  else
    FRowHints[ARow] = TRowHint{std::move(Value), nullptr};
}

void TStringGrid::SetRowHint(int ARow, std::function<std::string()> Produce) {
  // An empty function removes the hint; a set one replaces any text given before.
  CheckIndex(0, ARow);
  if (!Produce)
    FRowHints.erase(ARow);
  else
    FRowHints[ARow] = TRowHint{{}, std::move(Produce)};
}

int TStringGrid::Row() const {
  // While a selection waits, the view's current index is stale, so the grid's own row is returned.
  if (FSelectPending) return FRow;
  auto* V = static_cast<QTableView*>(Handle());
  if (V && V->selectionModel()) {
    // Otherwise the view's current index, which the user may have moved, is mapped back to a grid
    // row; FRow is used when the view has none.
    QModelIndex I = V->selectionModel()->currentIndex();
    if (I.isValid()) return I.row() + HeaderRows();
  }
  return FRow;
}

void TStringGrid::EndUpdate() {
  // An EndUpdate without BeginUpdate does nothing; only the last of nested calls shows the
  // changes.
  if (FUpdateCount > 0 && --FUpdateCount == 0) ShowChanges();
}

void TStringGrid::ScheduleShow() {
  // A showing already waiting takes this change too.
  if (FModel->Show.isActive()) return;
  constexpr qint64 Interval = 34;  // ms: at most about 30 showings a second
  const qint64 Since = FModel->SinceShown.isValid() ? FModel->SinceShown.elapsed() : Interval;
  // Traced: shown 10 ms ago, the timer starts at 24 ms; shown 50 ms ago, or never, it starts at 0
  // and fires at the loop's next turn.
  FModel->Show.start(static_cast<int>(std::max<qint64>(Interval - Since, 0)));
}

void TStringGrid::ShowChanges() {
  // Stops the timer so a showing already scheduled does not repeat this one.
  FModel->Show.stop();
  FModel->SinceShown.start();
  const int Rows = DataRows(), Shown = FShownRows;
  // Rows at or above the low mark left the view's rows and came back with other cells.
  if (FLowRows < std::min(Rows, Shown)) {
    // Traced: 10 rows shown, 8 now and FLowRows 4: rows 4..7 are marked changed, then rows 8..9
    // are removed below.
    FDirtyFirst = FDirtyFirst < 0 ? FLowRows : std::min(FDirtyFirst, FLowRows);
    FDirtyLast = std::max(FDirtyLast, std::min(Rows, Shown) - 1);
  }
  if (Rows < Shown) {
    // Rows are removed or inserted at the end only; the count changes between begin and end, so
    // the view's rowCount matches.
    FModel->beginRemoveRows({}, Rows, Shown - 1);
    FShownRows = Rows;
    FModel->endRemoveRows();
  } else if (Rows > Shown) {
    FModel->beginInsertRows({}, Shown, Rows - 1);
    FShownRows = Rows;
    FModel->endInsertRows();
  }
  // The view now has every row, so the low mark is the new count.
  FLowRows = FShownRows;
  // Dirty rows are clipped to the rows still shown, since rows may have been removed after they
  // were marked.
  const int Last = std::min(FDirtyLast, FShownRows - 1);
  if (FDirtyFirst >= 0 && FDirtyFirst <= Last && FColCount > 0)
    emit FModel->dataChanged(FModel->index(FDirtyFirst, 0), FModel->index(Last, FColCount - 1));
  FDirtyFirst = FDirtyLast = -1;
  // One notice covers every header section.
  if (FHeaderDirty && FColCount > 0) emit FModel->headerDataChanged(Qt::Horizontal, 0, FColCount - 1);
  FHeaderDirty = false;
  // The pending selection is made last, once the row it needs is in the view.
  if (FSelectPending) {
    FSelectPending = false;
    if (FRow >= FFixedRows && FRow < FRowCount) SetRow(FRow);
  }
}

void TStringGrid::SetRow(int Value) {
  // Fixed rows cannot be selected. Traced: with FixedRows 1 and FShownRows 4, SetRow(6) maps to
  // view row 5, past the view's rows, so it waits; ShowChanges inserts the rows and then selects
  // it.
  if (Value < FFixedRows || Value >= FRowCount) throw EInvalidGridOperation("Grid index out of range");
  FRow = Value;
  // A row the view does not know yet is selected when it comes; while changes are held,
  // the selection waits for them.
  FSelectPending = FUpdateCount > 0 || Value - HeaderRows() >= FShownRows;
  auto* V = static_cast<QTableView*>(Handle());
  if (FSelectPending || !V || !V->selectionModel()) return;
  QModelIndex I = FModel->index(Value - HeaderRows(), FCol);
  QItemSelectionModel::SelectionFlags How = QItemSelectionModel::ClearAndSelect;
  // With goRowSelect the whole row is selected, not only the cell at FCol.
  if (FOptions.Contains(goRowSelect)) How |= QItemSelectionModel::Rows;
  V->selectionModel()->setCurrentIndex(I, How);
  V->scrollTo(I);
}

std::string TStringGrid::RowText(int ARow) const {
  // Any row may be read, fixed ones too: cells a, empty and b give a, tab, tab, b.
  CheckIndex(0, ARow);
  std::string Text;
  for (int C = 0; C < FColCount; ++C) {
    if (C > 0) Text += '\t';
    Text += Cells(C, ARow);
  }
  return Text;
}

std::vector<int> TStringGrid::SelectedRows() const {
  std::vector<int> Rows;
  auto* V = static_cast<QTableView*>(Handle());
  // The selection model's selectedRows lists rows whose columns are all selected; rows the grid
  // dropped but the view still shows are skipped.
  if (V && V->selectionModel())
    for (const QModelIndex& I : V->selectionModel()->selectedRows())
      if (const int R = I.row() + HeaderRows(); R < FRowCount) Rows.push_back(R);
  std::sort(Rows.begin(), Rows.end());
  // With no whole row selected, the current row is used, when it is a data row.
  if (Rows.empty() && Row() >= FFixedRows && Row() < FRowCount) Rows.push_back(Row());
  return Rows;
}

void TStringGrid::CopyToClipboard() const {
  std::string Text;
  // Two rows give their RowTexts joined by one line feed, with none after the last.
  for (int R : SelectedRows()) {
    if (!Text.empty()) Text += '\n';
    Text += RowText(R);
  }
  QGuiApplication::clipboard()->setText(qt::Str(Text));
}

bool TStringGrid::KeyPressed(const QKeyEvent& Key) {
  // Copy is always taken, even with nothing selected; SelectedRows then falls back to the current
  // row.
  if (Key.matches(QKeySequence::Copy)) {
    Application->InvokeHandler(this, [this] { CopyToClipboard(); });
    return true;
  }
  // Enter with no modifier but the keypad one; Shift+Enter and the rest go to the view.
  const bool Enter = (Key.key() == Qt::Key_Return || Key.key() == Qt::Key_Enter) &&
                     (Key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // Without an OnDblClick handler, Enter is left to the view.
  if (!Enter || !FOnDblClick) return false;
  Application->InvokeHandler(this, [this] { FOnDblClick(this); });
  return true;
}

bool TGridKeys::eventFilter(QObject*, QEvent* Event) {
  if (Event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Copy)) {
    Event->accept();  // comes as a key press: the grid copies, not a window's shortcut
    return true;
  }
  // A key press the grid takes is not passed on to the view.
  return Event->type() == QEvent::KeyPress && FGrid.KeyPressed(*static_cast<QKeyEvent*>(Event));
}

void TStringGrid::PopUpCopyMenu(const QPoint& Pos) {
  auto* V = static_cast<QTableView*>(Handle());
  if (!V || FCopyMenu.empty()) return;
  const QModelIndex At = V->indexAt(Pos);
  // A click outside the cells uses the current row; fixed rows and rows past the end get no menu.
  const int ARow = At.isValid() ? At.row() + HeaderRows() : Row();
  if (ARow < FFixedRows || ARow >= FRowCount) return;
  // Not modal: the menu is the view's child and goes with it, and with this grid.
  auto* Menu = new QMenu(V);
  // The menu deletes itself when closed, so each request makes a new one.
  Menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const TCopyItem& Item : FCopyMenu) {
    QAction* Action = Menu->addAction(qt::Str(Item.Caption));
    Action->setEnabled(!Item.Enabled || Item.Enabled(*this, ARow));
    // Each action keeps the row and its own copy of the item's Text function, so a copy menu set
    // while this one is open does not change it; with the menu as context, the connection ends
    // with the menu.
    QObject::connect(Action, &QAction::triggered, Menu, [this, ARow, Text = Item.Text] {
      Application->InvokeHandler(this, [&] {
        // Rows may have gone while the menu was open.
        if (ARow < FRowCount) QGuiApplication::clipboard()->setText(qt::Str(Text(*this, ARow)));
      });
    });
  }
  // Pos is in viewport coordinates, as a table view's customContextMenuRequested gives it, so it
  // is mapped from the viewport.
  Menu->popup(V->viewport()->mapToGlobal(Pos));
}

}  // namespace vcl
