// The string grid: rows and columns of text; row 0 is the fixed header row by default.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vcl/core/Export.h"
#include "vcl/visual/Controls.h"

class QKeyEvent;
class QObject;
class QPoint;

namespace vcl {

enum TGridOption {
  goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goDrawFocusSelected, goRowSizing,
  goColSizing, goRowMoving, goColMoving, goEditing, goTabs, goRowSelect, goAlwaysShowEditor, goThumbTracking
};
using TGridOptions = TSet<TGridOption>;

class TGridModel;
class TGridKeys;

// Cells are indexed (column, row), fixed ones included. On screen the first fixed row is
// the header; every other row is a row of the table. A column of width 0 is hidden.
class QUARVEL_EXPORT TStringGrid : public TWinControl {
 public:
  explicit TStringGrid(TComponent* AOwner);
  ~TStringGrid() override;

  int ColCount() const noexcept { return FColCount; }
  void SetColCount(int Value);
  int RowCount() const noexcept { return FRowCount; }
  void SetRowCount(int Value);
  int FixedCols() const noexcept { return FFixedCols; }
  void SetFixedCols(int Value);
  int FixedRows() const noexcept { return FFixedRows; }
  void SetFixedRows(int Value);
  // Setting it gives every column this width.
  int DefaultColWidth() const;
  void SetDefaultColWidth(int Value);
  int DefaultRowHeight() const;
  void SetDefaultRowHeight(int Value);
  int ColWidths(int Index) const;
  void SetColWidths(int Index, int Value);
  // The column that takes the width the other columns leave in the view (-1: none). Its
  // ColWidths is its own width, the least it shows; the user can drag it wider.
  int FillCol() const noexcept { return FFillCol; }
  void SetFillCol(int Value);
  TGridOptions Options() const noexcept { return FOptions; }
  void SetOptions(TGridOptions Value);

  const std::string& Cells(int ACol, int ARow) const;
  void SetCells(int ACol, int ARow, std::string Value);

  // What a row adds to each cell's tooltip, after the cell's own value; empty: nothing.
  // A hint given as a function is produced when it is first read (a tooltip, a reader),
  // once: a row's hint may be costly to make and is rarely looked at.
  const std::string& RowHint(int ARow) const;
  void SetRowHint(int ARow, std::string Value);
  void SetRowHint(int ARow, std::function<std::string()> Produce);
  bool HasRowHint(int ARow) const { return FRowHints.count(ARow) > 0; }
  // A double click on a row, or Enter on the selected one.
  const TNotifyEvent& OnDblClick() const noexcept { return FOnDblClick; }
  void SetOnDblClick(TNotifyEvent Value) { FOnDblClick = std::move(Value); }

  // The selected row, as the user sees it; setting it selects the row and scrolls to it.
  int Row() const;
  void SetRow(int Value);
  int Col() const noexcept { return FCol; }

  // A row as text: its cells, every column's (hidden ones too) whole, separated by tabs.
  std::string RowText(int ARow) const;
  // The selected data rows, top first; the current row when none is selected.
  std::vector<int> SelectedRows() const;
  // Puts the selected rows on the clipboard, one RowText a line, separated by line
  // feeds. Ctrl+C on the grid does it.
  void CopyToClipboard() const;

  // The menu the right mouse button (or the menu key) opens on a row: each item puts
  // the text it makes of that row on the clipboard; an item whose Enabled says false
  // for the row is greyed. No items: no menu.
  struct TCopyItem {
    std::string Caption;  // '&' marks the accelerator
    std::function<std::string(const TStringGrid&, int ARow)> Text;
    std::function<bool(const TStringGrid&, int ARow)> Enabled;  // unset: always
  };
  void SetCopyMenu(std::vector<TCopyItem> Items) { FCopyMenu = std::move(Items); }

  // Between the two, the view hears of nothing; EndUpdate tells it of every change at
  // once. The grid's own state reads as changed at every call. Nests.
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  friend class TGridModel;
  friend class TGridKeys;
  void CheckIndex(int ACol, int ARow) const;
  int HeaderRows() const noexcept { return FFixedRows > 0 ? 1 : 0; }
  void ApplyOptions();
  int DataRows() const noexcept { return std::max(FRowCount - HeaderRows(), 0); }
  // The view hears of rows added and cells changed at most about 30 times a second: each
  // time it does, it lays out and paints what is visible, whatever number of rows came.
  void ScheduleShow();
  // Tells the view of every change it has not heard of.
  void ShowChanges();
  // The keys the grid answers itself: Enter opens the row, Ctrl+C copies. True: taken.
  bool KeyPressed(const QKeyEvent& Key);
  // The copy menu, for the row at Pos of the view's viewport (the current row if none).
  void PopUpCopyMenu(const QPoint& Pos);

  int FColCount = 0;
  int FRowCount = 0;
  int FFixedCols = 0;
  int FFixedRows = 0;
  int FCol = 0;
  int FRow = 0;
  int FShownRows = 0;  // data rows the view knows of
  // Changes the view has not heard of: the fewest data rows there were since it last
  // heard (rows below that count kept their place in the view; rows at or above it were
  // dropped, and may have come back with other cells), the data rows whose cells
  // changed, a change of the header.
  int FLowRows = 0;
  int FDirtyFirst = -1, FDirtyLast = -1;
  bool FHeaderDirty = false;
  bool FSelectPending = false;
  int FUpdateCount = 0;
  TGridOptions FOptions;
  std::vector<std::vector<std::string>> FCells;  // [row][column]
  struct TRowHint {
    std::string Text;
    std::function<std::string()> Produce;  // set until the text is made
  };
  mutable std::map<int, TRowHint> FRowHints;
  TNotifyEvent FOnDblClick;
  std::vector<TCopyItem> FCopyMenu;
  std::unique_ptr<TGridModel> FModel;
  // Gives the fill column the view's free width.
  void FitFillCol();
  int FFillCol = -1;
  int FFillWidth = 0;
  bool FFitting = false;
  std::unique_ptr<QObject> FFillWatch;  // hears of the view's resizing
  std::unique_ptr<QObject> FKeys;  // the view's key filter
};

}  // namespace vcl
