// Windows, tooltips and the grid's fill column on Qt's offscreen screen (800x600 by
// default; QT_SCALE_FACTOR scales it here as on a display).
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTableView>
#include <QToolTip>
#include <memory>
#include <string>

#include "vcl/core/Application.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/QtSupport.h"
#include "vcl/visual/ScreenFit.h"

namespace {

using namespace vcl;

QRect FreeArea() {
  qt::EnsureApplication();
  return QGuiApplication::primaryScreen()->availableGeometry();
}

struct TFitCase {
  const char* Name;
  QRect Frame, Area, Expected;
};

class FitInto : public ::testing::TestWithParam<TFitCase> {};

TEST_P(FitInto, KeepsWhatFitsAndCutsAndMovesTheRest) {
  EXPECT_EQ(qt::FitInto(GetParam().Frame, GetParam().Area), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FitInto,
    ::testing::Values(TFitCase{"Inside", {10, 10, 100, 50}, {0, 0, 640, 400}, {10, 10, 100, 50}},
                      TFitCase{"WiderThanTheArea", {-181, 79, 820, 260}, {0, 0, 640, 400}, {0, 79, 640, 260}},
                      TFitCase{"PastTheBottomRight", {600, 380, 100, 50}, {0, 0, 640, 400}, {540, 350, 100, 50}},
                      TFitCase{"LargerEveryWay", {-5, -5, 2000, 2000}, {0, 30, 640, 370}, {0, 30, 640, 370}},
                      TFitCase{"AreaNotAtTheOrigin", {0, 0, 100, 100}, {1280, 24, 640, 376}, {1280, 24, 100, 100}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A form larger than the screen, placed off it, comes up wholly on it; one that fits keeps
// its size and place.
TEST(ScreenFit, FormComesUpWhollyOnTheScreen) {
  const QRect Area = FreeArea();
  TForm Large(nullptr);
  Large.SetBounds(-181, Area.height() - 50, Area.width() + 400, Area.height() + 300);
  Large.Show();
  QApplication::processEvents();  // the window's frame is known once it is shown
  const QRect Frame = Large.Handle()->frameGeometry();
  EXPECT_TRUE(Area.contains(Frame)) << Frame.x() << "," << Frame.y() << " " << Frame.width() << "x" << Frame.height()
                                    << " on " << Area.width() << "x" << Area.height();
  TForm Small(nullptr);
  Small.SetBounds(20, 30, 200, 100);
  Small.Show();
  EXPECT_EQ(Small.Handle()->geometry().size(), QSize(200, 100));
  EXPECT_EQ(Small.Handle()->pos(), QPoint(20, 30));
}

// The tooltip of a cell whose value has 100,000 lines, each too long for the screen.
TEST(ScreenFit, TooltipOfAHugeValueFitsTheScreen) {
  const QRect Area = FreeArea();
  TForm Form(nullptr);
  Form.SetBounds(0, 0, 400, 300);
  TStringGrid Grid(&Form);
  Grid.SetParent(&Form);
  std::string Huge;
  for (int I = 0; I < 100000; ++I) Huge += std::string(400, 'W') + "\n";
  Grid.SetCells(1, 1, Huge);
  Form.Show();
  auto* View = static_cast<QTableView*>(Grid.Handle());
  const QModelIndex Cell = View->model()->index(0, 1);
  const QString Tip = View->model()->data(Cell, Qt::ToolTipRole).toString();
  ASSERT_FALSE(Tip.isEmpty());
  QToolTip::showText(Area.center(), Tip, View);
  QWidget* Label = nullptr;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->inherits("QTipLabel") && W->isVisible()) Label = W;
  ASSERT_NE(Label, nullptr);
  EXPECT_TRUE(Area.contains(Label->frameGeometry())) << Label->width() << "x" << Label->height();
  QToolTip::hideText();
}

// The fill column takes what the other columns leave, keeps its own width as the least it
// shows, and follows the user's resizing of the others.
TEST(ScreenFit, FillColumnTakesTheRemainingWidth) {
  TForm Form(nullptr);
  Form.SetBounds(0, 0, 600, 200);
  TStringGrid Grid(&Form);
  Grid.SetParent(&Form);
  Grid.SetAlign(alClient);
  Grid.SetColCount(4);
  Grid.SetFixedCols(0);
  Grid.SetDefaultColWidth(100);
  Grid.SetColWidths(3, 0);
  Grid.SetFillCol(1);
  Form.Show();
  auto* View = static_cast<QTableView*>(Grid.Handle());
  const int Free = View->viewport()->width();
  EXPECT_EQ(View->columnWidth(1), Free - 200);
  EXPECT_EQ(Grid.ColWidths(1), 100) << "its own width";
  View->setColumnWidth(0, 150);  // as the user drags its border
  EXPECT_EQ(View->columnWidth(1), Free - 250);
  View->setColumnWidth(2, Free);
  EXPECT_EQ(View->columnWidth(1), 100) << "never narrower than its own width";
  Grid.SetColWidths(1, 0);
  EXPECT_TRUE(View->isColumnHidden(1));
  EXPECT_EQ(Grid.ColWidths(1), 0);
}

}  // namespace
