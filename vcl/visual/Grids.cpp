#include "Grids.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/Excerpt.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

// The grid's cells as Qt's view reads them: the first fixed row becomes the header.
class TGridModel : public QAbstractTableModel {
 public:
  explicit TGridModel(TStringGrid& Grid) : FGrid(Grid) {}

  // The rows the view has been told of; rows added since come with the next pass.
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FGrid.FShownRows; }
  int columnCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FGrid.FColCount; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return {};
    const std::string& Value = FGrid.Cells(Index.column(), Index.row() + FGrid.HeaderRows());
    switch (Role) {
      // A cell shows the beginning of its first line, whatever the value's length.
      case Qt::DisplayRole: return qt::Excerpt(Value, {1, 1000}).Text;
      // Its tooltip shows every line (a value too long to read there is cut with a sign).
      case Qt::ToolTipRole: return Value.empty() ? QVariant() : QVariant(qt::Excerpt(Value, {60, 300}).Text);
      case Qt::EditRole: return qt::Str(Value);
      default: return {};
    }
  }
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    if (Role != Qt::DisplayRole) return {};
    if (Orientation == Qt::Horizontal && FGrid.HeaderRows() && Section < FGrid.FColCount)
      return qt::Str(FGrid.Cells(Section, 0));
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FGrid.FOptions.Contains(goEditing)) F |= Qt::ItemIsEditable;
    return F;
  }
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
    if (!Index.isValid() || Role != Qt::EditRole) return false;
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
  void CellChanged(int ACol, int ARow) {
    int Header = FGrid.HeaderRows();
    if (ARow < Header)
      emit headerDataChanged(Qt::Horizontal, ACol, ACol);
    else if (ARow - Header < FGrid.FShownRows)
      emit dataChanged(index(ARow - Header, ACol), index(ARow - Header, ACol));
  }

 private:
  TStringGrid& FGrid;
};

namespace {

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

TStringGrid::TStringGrid(TComponent* AOwner)
    : TWinControl(AOwner, NewView()), FModel(std::make_unique<TGridModel>(*this)) {
  static_cast<QTableView*>(Handle())->setModel(FModel.get());
  SetBounds(0, 0, 320, 120);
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
  // The view lets go of the model before the model goes.
  if (auto* V = static_cast<QTableView*>(Handle())) V->setModel(nullptr);
}

void TStringGrid::CheckIndex(int ACol, int ARow) const {
  if (ACol < 0 || ACol >= FColCount || ARow < 0 || ARow >= FRowCount)
    throw EInvalidGridOperation("Grid index out of range");
}

void TStringGrid::SetColCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == FColCount) return;
  if (Value <= FFixedCols) FFixedCols = Value - 1;
  auto* V = static_cast<QTableView*>(Handle());
  if (Value > FColCount) {
    int Old = FColCount;
    FModel->beginInsertColumns({}, Old, Value - 1);
    FColCount = Value;
    for (auto& R : FCells) R.resize(static_cast<std::size_t>(Value));
    FModel->endInsertColumns();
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
  FCol = std::clamp(FCol, FFixedCols, FColCount - 1);
}

void TStringGrid::SetRowCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == FRowCount) return;
  if (Value <= FFixedRows) SetFixedRows(Value - 1);
  int Header = HeaderRows();
  int OldRows = std::max(FRowCount - Header, 0), NewRows = std::max(Value - Header, 0);
  if (NewRows > OldRows) {
    // The view hears of new rows once per pass of the event loop, as one insertion, so a
    // burst of rows is laid out and painted once.
    FRowCount = Value;
    FCells.resize(static_cast<std::size_t>(Value), std::vector<std::string>(static_cast<std::size_t>(FColCount)));
    if (!FShowPending) {
      FShowPending = true;
      QMetaObject::invokeMethod(FModel.get(), [this] { ShowNewRows(); }, Qt::QueuedConnection);
    }
  } else if (NewRows < OldRows) {
    ShowNewRows();
    FModel->beginRemoveRows({}, NewRows, OldRows - 1);
    FRowCount = Value;
    FShownRows = NewRows;
    FCells.resize(static_cast<std::size_t>(Value));
    FModel->endRemoveRows();
  } else {
    FRowCount = Value;
    FCells.resize(static_cast<std::size_t>(Value), std::vector<std::string>(static_cast<std::size_t>(FColCount)));
  }
  // The selection stays inside the grid, on the last row if its own went.
  if (FRow >= FRowCount || Row() >= FRowCount) SetRow(std::max(FRowCount - 1, FFixedRows));
}

void TStringGrid::SetFixedCols(int Value) {
  if (Value < 0 || Value >= FColCount) throw EInvalidGridOperation("Fixed column count must be less than column count");
  FFixedCols = Value;
  FCol = std::max(FCol, FFixedCols);
}

void TStringGrid::SetFixedRows(int Value) {
  if (Value < 0 || Value >= FRowCount) throw EInvalidGridOperation("Fixed row count must be less than row count");
  bool HeaderChanges = (Value > 0) != (FFixedRows > 0);
  if (HeaderChanges) FModel->beginResetModel();
  FFixedRows = Value;
  if (HeaderChanges) {
    FShowPending = false;
    FShownRows = std::max(FRowCount - HeaderRows(), 0);
    FModel->endResetModel();
    if (auto* V = static_cast<QTableView*>(Handle())) V->horizontalHeader()->setVisible(Value > 0);
  }
  if (FRow < FFixedRows) SetRow(FFixedRows);
}

int TStringGrid::DefaultColWidth() const {
  auto* V = static_cast<QTableView*>(Handle());
  return V ? V->horizontalHeader()->defaultSectionSize() : 0;
}

void TStringGrid::SetDefaultColWidth(int Value) {
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return;
  V->horizontalHeader()->setDefaultSectionSize(Value);
  for (int C = 0; C < FColCount; ++C) {
    V->setColumnHidden(C, Value <= 0);
    if (Value > 0) V->setColumnWidth(C, Value);
  }
}

int TStringGrid::DefaultRowHeight() const {
  auto* V = static_cast<QTableView*>(Handle());
  return V ? V->verticalHeader()->defaultSectionSize() : 0;
}

void TStringGrid::SetDefaultRowHeight(int Value) {
  if (auto* V = static_cast<QTableView*>(Handle())) V->verticalHeader()->setDefaultSectionSize(std::max(Value, 0));
}

int TStringGrid::ColWidths(int Index) const {
  CheckIndex(Index, 0);
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return 0;
  return V->isColumnHidden(Index) ? 0 : V->columnWidth(Index);
}

void TStringGrid::SetColWidths(int Index, int Value) {
  CheckIndex(Index, 0);
  auto* V = static_cast<QTableView*>(Handle());
  if (!V) return;
  V->setColumnHidden(Index, Value <= 0);
  if (Value > 0) V->setColumnWidth(Index, Value);
}

void TStringGrid::SetOptions(TGridOptions Value) {
  FOptions = Value;
  ApplyOptions();
}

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
  V->setShowGrid(FOptions.Contains(goVertLine) || FOptions.Contains(goHorzLine));
  if (FRow >= FFixedRows && FRow < FRowCount) SetRow(FRow);
}

const std::string& TStringGrid::Cells(int ACol, int ARow) const {
  CheckIndex(ACol, ARow);
  return FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)];
}

void TStringGrid::SetCells(int ACol, int ARow, std::string Value) {
  CheckIndex(ACol, ARow);
  FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)] = std::move(Value);
  FModel->CellChanged(ACol, ARow);
}

int TStringGrid::Row() const {
  if (FSelectPending) return FRow;
  auto* V = static_cast<QTableView*>(Handle());
  if (V && V->selectionModel()) {
    QModelIndex I = V->selectionModel()->currentIndex();
    if (I.isValid()) return I.row() + HeaderRows();
  }
  return FRow;
}

void TStringGrid::ShowNewRows() {
  if (!FShowPending) return;
  FShowPending = false;
  const int Rows = std::max(FRowCount - HeaderRows(), 0);
  if (Rows > FShownRows) {
    FModel->beginInsertRows({}, FShownRows, Rows - 1);
    FShownRows = Rows;
    FModel->endInsertRows();
  }
  if (FSelectPending) {
    FSelectPending = false;
    if (FRow >= FFixedRows && FRow < FRowCount) SetRow(FRow);
  }
}

void TStringGrid::SetRow(int Value) {
  if (Value < FFixedRows || Value >= FRowCount) throw EInvalidGridOperation("Grid index out of range");
  FRow = Value;
  // A row the view does not know yet is selected when it comes.
  FSelectPending = Value - HeaderRows() >= FShownRows;
  auto* V = static_cast<QTableView*>(Handle());
  if (FSelectPending || !V || !V->selectionModel()) return;
  QModelIndex I = FModel->index(Value - HeaderRows(), FCol);
  QItemSelectionModel::SelectionFlags How = QItemSelectionModel::ClearAndSelect;
  if (FOptions.Contains(goRowSelect)) How |= QItemSelectionModel::Rows;
  V->selectionModel()->setCurrentIndex(I, How);
  V->scrollTo(I);
}

}  // namespace vcl
