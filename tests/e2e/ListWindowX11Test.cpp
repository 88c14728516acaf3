// The list window on a real X server (Xvfb): the demo runs as a process of its own on
// Qt's xcb platform; the window's properties are read with xprop and its pixels from a
// capture of the X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>

#include "support/Process.h"
#include "support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using quarvel_test::ReadBytes;
using quarvel_test::RunProcess;

// A scan line of the capture, sorted by what it shows.
struct TLine {
  int Highlight = 0;  // pixels of the selection colour
  int Dark = 0;       // text on a light background
  int Light = 0;      // text on the selection
};

TLine Scan(const QImage& Image, int Y) {
  TLine L;
  for (int X = 0; X < Image.width(); ++X) {
    QColor C = Image.pixelColor(X, Y);
    if (C.blue() > C.red() + 60 && C.blue() > 120) ++L.Highlight;
    if (C.lightness() < 110) ++L.Dark;
    if (C.lightness() > 200) ++L.Light;
  }
  return L;
}

TEST(ListWindowX11, StaysOnTopAsAToolWindowAndShowsItsRows) {
  for (const char* Tool : {"/usr/bin/xvfb-run", "/usr/bin/xprop", "/usr/bin/xwininfo", "/usr/bin/import"})
    if (::access(Tool, X_OK) != 0) GTEST_FAIL() << Tool << " is not installed (scripts/deps.sh test)";
  quarvel_test::TTempDir Dir;
  const std::string Exe = Dir / "quarvel-demo";
  fs::copy_file(QUARVEL_DEMO, Exe);
  fs::copy_file(QUARVEL_DEMO_FORM, Dir / "MainForm.dfm");

  quarvel_test::TRunResult R =
      RunProcess({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "/bin/sh", QUARVEL_X11_SCRIPT, Exe, Dir.Path()},
                 {.Env = {{"QT_QPA_PLATFORM", "xcb"}}, .QuietStderr = false});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  ASSERT_TRUE(fs::exists(Dir / "exit.txt")) << R.Out;
  EXPECT_EQ(ReadBytes(Dir / "exit.txt"), "0\n") << ReadBytes(Dir / "stderr.txt");
  EXPECT_EQ(ReadBytes(Dir / "stdout.txt"),
            "dispatched: \"Disk not ready\" from RaiseButton\n"
            "dispatched: \"Access denied\" from RaiseButton\n"
            "dispatched: \"Third failure\" from RaiseButton\n"
            "log: " + (Dir / "Quarvel.txt") + "\n");

  ASSERT_TRUE(fs::exists(Dir / "xprop.txt")) << "no list window on the X server";
  const std::string Props = ReadBytes(Dir / "xprop.txt");
  EXPECT_NE(Props.find("WM_NAME(UTF8_STRING) = \"Quarvel - quarvel-demo Exception List\""), std::string::npos) << Props;
  const std::size_t State = Props.find("_NET_WM_STATE(ATOM) =");
  ASSERT_NE(State, std::string::npos) << Props;
  EXPECT_NE(Props.substr(State, Props.find('\n', State) - State).find("_NET_WM_STATE_ABOVE"), std::string::npos) << Props;
  const std::size_t Type = Props.find("_NET_WM_WINDOW_TYPE(ATOM) =");
  ASSERT_NE(Type, std::string::npos) << Props;
  EXPECT_NE(Props.substr(Type, Props.find('\n', Type) - Type).find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos)
      << "a tool window: " << Props;

  // The capture: three rows, the last one selected; nothing below it.
  QImage Shot(QString::fromStdString(Dir / "x11.png"));
  ASSERT_FALSE(Shot.isNull());
  EXPECT_EQ(Shot.width(), 820);
  int BandTop = -1, BandBottom = -1;
  for (int Y = 0; Y < Shot.height(); ++Y) {
    if (Scan(Shot, Y).Highlight > Shot.width() / 2) {
      if (BandTop < 0) BandTop = Y;
      BandBottom = Y;
    }
  }
  ASSERT_GE(BandTop, 0) << "no selected row";
  const int RowHeight = BandBottom - BandTop + 1;
  EXPECT_GE(RowHeight, 14);
  EXPECT_LE(RowHeight, 20);
  bool LightTextInBand = false;
  for (int Y = BandTop; Y <= BandBottom; ++Y) LightTextInBand |= Scan(Shot, Y).Light > 0;
  EXPECT_TRUE(LightTextInBand) << "the selected row shows its text";
  for (int Row = 1; Row <= 2; ++Row) {
    int Dark = 0;
    for (int Y = BandTop - Row * RowHeight; Y < BandTop - (Row - 1) * RowHeight; ++Y) Dark += Scan(Shot, Y).Dark;
    EXPECT_GT(Dark, 20) << "row " << 3 - Row << " above the selected one shows its text";
  }
  int DarkBelow = 0;
  for (int Y = BandBottom + 2; Y < BandBottom + 2 + 2 * RowHeight && Y < Shot.height(); ++Y) DarkBelow += Scan(Shot, Y).Dark;
  EXPECT_EQ(DarkBelow, 0) << "no fourth row";

  QImage Own(QString::fromStdString(Dir / "own.png"));
  EXPECT_EQ(Own.size(), Shot.size()) << "--screenshot saves the list window";
}

}  // namespace
