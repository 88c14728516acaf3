// The demo at scale factors 1, 1.5 and 2 on a 1280x800 X server (Xvfb) under openbox:
// every window it shows (the exception box, the box with its details open, the list
// window, a long message's tooltip, the Clear question, the main form) lies wholly on the
// screen, frame included, and carries the demo's own name as its WM_CLASS; the boxes are
// dialogs without minimise and maximise buttons; the list window's message column takes
// the width the other columns leave. The windows are read from outside with xwininfo and
// xprop (tests/e2e/x11_scale.sh); at scale 2 their pictures are kept in the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using quarvel_test::ReadBytes;

constexpr int ScreenWidth = 1280, ScreenHeight = 800;

// The line of Text that starts with Key, without the key; empty when there is none.
std::string Field(const std::string& Text, const std::string& Key) {
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    const std::size_t At = Line.find_first_not_of(' ');
    if (At != std::string::npos && Line.compare(At, Key.size(), Key) == 0) return Line.substr(At + Key.size());
  }
  return {};
}

// Every number of a text, in order: decimal, or hexadecimal after 0x.
std::vector<long> Numbers(const std::string& Text) {
  std::vector<long> Out;
  for (std::size_t P = 0; P < Text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(Text[P]))) {
      ++P;
      continue;
    }
    std::size_t End = 0;
    Out.push_back(std::stol(Text.substr(P), &End, Text.compare(P, 2, "0x") == 0 ? 16 : 10));
    P += End;
  }
  return Out;
}

struct TWindow {
  std::string Name;
  bool Box;  // a message box: a dialog without minimise and maximise
};

struct TScaleCase {
  const char* Name;
  const char* Factor;
};

void PrintTo(const TScaleCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ScaleX11 : public ::testing::TestWithParam<TScaleCase> {};

TEST_P(ScaleX11, EveryWindowLiesOnTheScreenAndCarriesTheApplicationsName) {
  for (const char* Tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop",
                           "/usr/bin/xwininfo", "/usr/bin/import"})
    if (::access(Tool, X_OK) != 0) GTEST_FAIL() << Tool << " is not installed (scripts/deps.sh test)";
  quarvel_test::TTempDir Dir;
  const std::string Exe = Dir / "quarvel-demo";
  fs::copy_file(QUARVEL_DEMO, Exe);
  fs::copy_file(QUARVEL_DEMO_FORM, Dir / "MainForm.dfm");
  // A message of 3,000 lines: its box opens its details, its tooltip is cut to the screen.
  std::string Long;
  for (int I = 1; I <= 3000; ++I) Long += "line " + std::to_string(I) + " of a long message\n";
  quarvel_test::WriteBytes(Dir / "message.txt", Long);

  const quarvel_test::TRunResult R = quarvel_test::RunProcess(
      {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 " + std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24",
       "/bin/sh", QUARVEL_X11_SCALE_SCRIPT, Exe, Dir.Path(), GetParam().Factor, Dir / "message.txt"},
      {.Env = {}, .QuietStderr = false});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  const std::string Log = "\ndemo: " + ReadBytes(Dir / "stderr.txt");

  const std::vector<TWindow> Windows{{"box", true},      {"details", true}, {"list", false},
                                     {"tooltip", false}, {"question", true}, {"main", false}};
  for (const TWindow& W : Windows) {
    SCOPED_TRACE(W.Name);
    ASSERT_TRUE(fs::exists(Dir / (W.Name + ".xwininfo"))) << "the demo showed no " << W.Name << Log;
    const std::string Info = ReadBytes(Dir / (W.Name + ".xwininfo"));
    const std::string Props = ReadBytes(Dir / (W.Name + ".xprop"));
    ASSERT_NE(Info.find("Height:"), std::string::npos) << Info << Log;
    const long X = std::stol(Field(Info, "Absolute upper-left X:")), Y = std::stol(Field(Info, "Absolute upper-left Y:"));
    const long Width = std::stol(Field(Info, "Width:")), Height = std::stol(Field(Info, "Height:"));
    // The frame the window manager adds: left, right, top, bottom (none for a tooltip).
    std::vector<long> Frame = Numbers(Field(Props, "_NET_FRAME_EXTENTS(CARDINAL) ="));
    Frame.resize(4, 0);
    EXPECT_GE(X - Frame[0], 0) << Info;
    EXPECT_GE(Y - Frame[2], 0) << Info;
    EXPECT_LE(X + Width + Frame[1], ScreenWidth) << Info;
    EXPECT_LE(Y + Height + Frame[3], ScreenHeight) << Info << Log;

    EXPECT_EQ(Field(Props, "WM_CLASS(STRING) ="), " \"quarvel-demo\", \"quarvel-demo\"") << Props;
    if (!W.Box) continue;
    EXPECT_NE(Field(Props, "_NET_WM_WINDOW_TYPE(ATOM) =").find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << Props;
    // Motif hints: flags, functions, decorations. Minimise and maximise are neither
    // functions (0x8, 0x10) nor decorations (0x20, 0x40) of a box.
    const std::vector<long> Motif = Numbers(Field(Props, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) ="));
    ASSERT_GE(Motif.size(), 3u) << Props;
    EXPECT_TRUE(Motif[0] & 0x1) << "the functions are given";
    EXPECT_EQ(Motif[1] & 0x18, 0) << Props;
    EXPECT_EQ(Motif[2] & 0x60, 0) << Props;
    EXPECT_EQ(Field(Props, "_NET_WM_ALLOWED_ACTIONS(ATOM) =").find("MAXIMIZE"), std::string::npos) << Props;
  }

  // The message column takes the width the other columns leave: the columns reach the
  // grid's right edge, and the column is at least its own width (100) wide.
  const std::string Report = ReadBytes(Dir / "report.txt");
  const std::vector<long> Message = Numbers(Field(Report, "message"));
  ASSERT_EQ(Message.size(), 2u) << Report << Log;
  EXPECT_GE(Message[1], 100) << Report;
  EXPECT_GE(std::stol(Field(Report, "end")), std::stol(Field(Report, "viewport"))) << Report;

  if (std::string(GetParam().Factor) == "2")
    for (const TWindow& W : Windows)
      fs::copy_file(Dir / (W.Name + ".png"), fs::path(QUARVEL_E2E_OUT) / ("scale2-" + W.Name + ".png"),
                    fs::copy_options::overwrite_existing);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleX11,
                         ::testing::Values(TScaleCase{"One", "1"}, TScaleCase{"OneAndAHalf", "1.5"},
                                           TScaleCase{"Two", "2"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
