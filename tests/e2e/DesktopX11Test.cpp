// The demo on a real X server (Xvfb), with a window manager (openbox) and without one,
// used as a user uses it: xdotool moves the pointer, clicks and presses keys. Whatever
// waits for an answer must be the topmost window and visible on the screen: the stacking
// order comes from the window manager (_NET_CLIENT_LIST_STACKING) or, without one, from
// the X server itself; the screen's pixels where the box stands are compared with what
// the box draws (the demo's --box-shots).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Child.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using quarvel_test::RunProcess;
using quarvel_test::TChild;
using quarvel_test::WaitFor;

std::vector<unsigned long> HexIds(const std::string& Text) {
  std::vector<unsigned long> Ids;
  std::size_t P = 0;
  while ((P = Text.find("0x", P)) != std::string::npos) {
    std::size_t End = 0;
    Ids.push_back(std::stoul(Text.substr(P), &End, 16));
    P += End;
  }
  return Ids;
}

struct TGeometry {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

struct TWindowManagerCase {
  const char* Name;
  bool WithManager;
};

class DesktopX11 : public ::testing::TestWithParam<TWindowManagerCase> {
 protected:
  void SetUp() override {
    StartDesktop();
    StartDemo({});
  }

  void StartDesktop() {
    for (const char* Tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop",
                             "/usr/bin/xwininfo", "/usr/bin/import", "/usr/bin/xclip"})
      if (::access(Tool, X_OK) != 0) GTEST_FAIL() << Tool << " is not installed (scripts/deps.sh test)";
    fs::copy_file(QUARVEL_DEMO, Exe);
    fs::copy_file(QUARVEL_DEMO_FORM, Dir / "MainForm.dfm");
    fs::create_directory(Shots);

    // The server tells its display number through a pipe once it accepts clients.
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    Server.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                            "-nolisten", "tcp"},
                   std::vector<std::string>{}, Dir / "xvfb.log", Pipe[1]);
    ::close(Pipe[1]);
    std::string Number;
    char C;
    while (::read(Pipe[0], &C, 1) == 1 && C != '\n') Number += C;
    ::close(Pipe[0]);
    ASSERT_FALSE(Number.empty()) << "Xvfb did not start: " << quarvel_test::ReadBytes(Dir / "xvfb.log");
    Display = ":" + Number;

    if (GetParam().WithManager) {
      // A manager that could not open the display (seen once on a loaded machine) is
      // started again, a few times.
      int Starts = 0;
      auto Start = [&] {
        ++Starts;
        Manager.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                        std::vector<std::string>{"DISPLAY=" + Display}, Dir / "openbox.log");
      };
      Start();
      ASSERT_TRUE(WaitFor([&] {
        if (!Manager->Running() && Starts < 3) Start();
        return X({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("0x") != std::string::npos;
      }, 30)) << "openbox did not start on " << Display << ": " << quarvel_test::ReadBytes(Dir / "openbox.log")
              << "\nXvfb: " << (Server->Running() ? "running" : "ended") << "\n"
              << quarvel_test::ReadBytes(Dir / "xvfb.log");
    }
  }

  void StartDemo(const std::vector<std::string>& Options) {
    std::vector<std::string> Argv{Exe, "--box-shots", Shots};
    Argv.insert(Argv.end(), Options.begin(), Options.end());
    Demo.emplace(Argv, std::vector<std::string>{"DISPLAY=" + Display, "QT_QPA_PLATFORM=xcb"}, Dir / "demo.log");
    ASSERT_TRUE(WaitFor([&] { return FindWindow("^Quarvel demo$") != 0; }, 30))
        << Log() << "\nXvfb on " << Display << ": " << quarvel_test::ReadBytes(Dir / "xvfb.log");
    MainWindow = FindWindow("^Quarvel demo$");
  }

  std::string Log() { return "\ndemo: " + quarvel_test::ReadBytes(Dir / "demo.log"); }

  std::string X(const std::vector<std::string>& Argv) {
    return RunProcess(Argv, {.Env = {{"DISPLAY", Display}}, .QuietStderr = true}).Out;
  }

  // The visible window whose title matches the pattern (0: none).
  unsigned long FindWindow(const std::string& Pattern) {
    std::vector<unsigned long> Ids = HexIdsOrDecimal(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", Pattern}));
    return Ids.empty() ? 0 : Ids.back();
  }
  std::vector<unsigned long> FindWindows(const std::string& Pattern) {
    return HexIdsOrDecimal(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", Pattern}));
  }
  static std::vector<unsigned long> HexIdsOrDecimal(const std::string& Text) {
    std::vector<unsigned long> Ids;
    std::istringstream In(Text);
    for (unsigned long Id; In >> Id;) Ids.push_back(Id);
    return Ids;
  }

  // The visible top-level windows of the screen, bottom first.
  std::vector<unsigned long> Stacking() {
    std::vector<unsigned long> Order;
    if (GetParam().WithManager) {
      Order = HexIds(X({"/usr/bin/xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"}));
    } else {
      // The X server's order of the root's children: xwininfo lists them top first.
      Order = HexIds(X({"/usr/bin/xwininfo", "-root", "-children"}));
      if (!Order.empty()) Order.erase(Order.begin());  // the root itself
      std::reverse(Order.begin(), Order.end());
    }
    std::vector<unsigned long> Visible = HexIdsOrDecimal(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."}));
    std::erase_if(Order, [&](unsigned long Id) { return std::find(Visible.begin(), Visible.end(), Id) == Visible.end(); });
    return Order;
  }

  std::size_t StackIndex(unsigned long Id) {
    std::vector<unsigned long> S = Stacking();
    return static_cast<std::size_t>(std::find(S.begin(), S.end(), Id) - S.begin());
  }

  unsigned long Topmost() {
    std::vector<unsigned long> S = Stacking();
    return S.empty() ? 0 : S.back();
  }

  TGeometry Geometry(unsigned long Id) {
    TGeometry G;
    std::istringstream In(X({"/usr/bin/xwininfo", "-id", std::to_string(Id)}));
    for (std::string Line; std::getline(In, Line);) {
      auto Value = [&](const char* Key, int& To) {
        std::size_t P = Line.find(Key);
        if (P != std::string::npos) To = std::stoi(Line.substr(P + std::string(Key).size()));
      };
      Value("Absolute upper-left X:", G.X);
      Value("Absolute upper-left Y:", G.Y);
      Value("Width:", G.Width);
      Value("Height:", G.Height);
    }
    return G;
  }

  void Click(unsigned long Window, int X0, int Y0) {
    X({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(Window), std::to_string(X0),
       std::to_string(Y0), "click", "1"});
  }

  // The part of the screen where the box stands shows what the box draws.
  double VisibleShare(unsigned long Box) {
    char Hex[32];
    std::snprintf(Hex, sizeof Hex, "0x%lx", Box);
    const std::string Own = Shots + "/box-" + Hex + ".png";
    if (!WaitFor([&] { return fs::exists(Own); })) return 0;
    const std::string Screen = Dir / "screen.png";
    X({"/usr/bin/import", "-window", "root", Screen});
    QImage Drawn(QString::fromStdString(Own)), Shown(QString::fromStdString(Screen));
    TGeometry G = Geometry(Box);
    if (Drawn.isNull() || Shown.isNull() || G.Width == 0) return 0;
    long Same = 0, All = 0;
    for (int Y = 0; Y < std::min(G.Height, Drawn.height()); ++Y)
      for (int X0 = 0; X0 < std::min(G.Width, Drawn.width()); ++X0) {
        if (G.X + X0 >= Shown.width() || G.Y + Y >= Shown.height()) continue;
        QColor A = Drawn.pixelColor(X0, Y), B = Shown.pixelColor(G.X + X0, G.Y + Y);
        ++All;
        if (std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue()) < 48) ++Same;
      }
    return All ? static_cast<double>(Same) / static_cast<double>(All) : 0;
  }

  // The box that waits is above every window and the user sees it.
  void ExpectOnTopAndVisible(unsigned long Box, const std::string& What) {
    ASSERT_NE(Box, 0u) << What << " did not appear" << Log();
    EXPECT_TRUE(WaitFor([&] { return Topmost() == Box; }, 5)) << What << " is not the topmost window";
    // Polled: the box may be mapped a moment before it has drawn itself.
    double Share = 0;
    EXPECT_TRUE(WaitFor([&] { return (Share = VisibleShare(Box)) > 0.95; }, 10))
        << What << " is covered on the screen (" << Share << " of it shows what it draws)";
  }

  void PressKey(const char* Key) { X({"/usr/bin/xdotool", "key", Key}); }

  quarvel_test::TTempDir Dir;
  const std::string Exe = Dir / "quarvel-demo";
  const std::string Shots = Dir / "shots";
  std::string Display;
  std::optional<TChild> Server, Manager, Demo;
  unsigned long MainWindow = 0;
};

TEST_P(DesktopX11, WaitingBoxesStayOnTopOfTheListWindow) {
  // The first exception: its box, then (once answered) the list window with its row.
  Click(MainWindow, 60, 30);
  unsigned long Box = 0;
  ASSERT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
  ExpectOnTopAndVisible(Box, "the first exception's box");
  PressKey("Return");
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == 0; })) << "Enter answers the box";
  unsigned long List = 0;
  ASSERT_TRUE(WaitFor([&] { return (List = FindWindow("Exception List$")) != 0; })) << Log();

  // A second exception while the list window stands.
  Click(MainWindow, 60, 30);
  ASSERT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
  ExpectOnTopAndVisible(Box, "the second exception's box");
  PressKey("Return");
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == 0; }));

  // The delayed exception, then the Clear question before it arrives.
  Click(MainWindow, 60, 174);
  TGeometry L = Geometry(List);
  Click(List, 25, L.Height - 11);
  unsigned long Question = 0;
  ASSERT_TRUE(WaitFor([&] { return (Question = FindWindow("^Question$")) != 0; })) << Log();
  ExpectOnTopAndVisible(Question, "the Clear question");

  // The timer's exception arrives while the question waits: its row goes into the list
  // window, and its box opens above the question, offset from it.
  ASSERT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
  ExpectOnTopAndVisible(Box, "the delayed exception's box");
  EXPECT_LT(StackIndex(List), StackIndex(Question)) << "the list window stays below the waiting question";
  TGeometry Q = Geometry(Question), B = Geometry(Box);
  EXPECT_TRUE(Q.X != B.X || Q.Y != B.Y) << "the second box is offset from the first (" << B.X << "," << B.Y << ")";

  // Its answer leaves the question on top, still visible.
  PressKey("Return");
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == 0; }));
  EXPECT_TRUE(WaitFor([&] { return Topmost() == Question; }, 5)) << "the question is on top again";
  EXPECT_TRUE(WaitFor([&] { return VisibleShare(Question) > 0.95; }, 10)) << "the question is covered on the screen";
  PressKey("Escape");
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^Question$") == 0; })) << "Escape cancels the question";
  EXPECT_TRUE(Demo->Running()) << Log();
}

// A box minimised from the window manager's menu comes back at once: minimised, it would
// block the application with nothing in sight.
TEST_P(DesktopX11, MinimisedBoxComesBack) {
  if (!GetParam().WithManager) GTEST_SKIP() << "without a window manager nothing minimises a window";
  Click(MainWindow, 60, 30);
  unsigned long Box = 0;
  ASSERT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
  X({"/usr/bin/xdotool", "windowminimize", std::to_string(Box)});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == Box; }, 5)) << "the box stays minimised";
  ExpectOnTopAndVisible(Box, "the box after minimising");
  PressKey("Return");
  EXPECT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == 0; })) << "Enter answers the box";
  EXPECT_TRUE(Demo->Running()) << Log();
}

// Ctrl+C in the exception box and in the list window puts whole records on the X
// clipboard, as another program (xclip) reads it; Escape then hides the list window.
TEST_P(DesktopX11, CtrlCCopiesWholeRecordsToTheClipboard) {
  std::string Copied;
  auto ClipboardHas = [&](const std::string& Part) {
    return WaitFor([&] {
      Copied = X({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
      return Copied.find(Part) != std::string::npos;
    }, 10);
  };
  Click(MainWindow, 60, 30);
  unsigned long Box = 0;
  ASSERT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
  ASSERT_TRUE(WaitFor([&] { return Topmost() == Box; }, 5));
  PressKey("ctrl+c");
  EXPECT_TRUE(ClipboardHas("\nClass: TButton\nComponent: RaiseButton\n")) << Copied;
  EXPECT_EQ(Copied.rfind("Something went wrong in the demo\n\nDate: ", 0), 0u) << Copied;
  PressKey("Return");
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == 0; }));
  Click(MainWindow, 60, 30);
  ASSERT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
  PressKey("Return");
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^quarvel-demo$") == 0; }));

  unsigned long List = 0;
  ASSERT_TRUE(WaitFor([&] { return (List = FindWindow("Exception List$")) != 0; })) << Log();
  TGeometry L = Geometry(List);
  Click(List, L.Width / 2, L.Height - 40);  // the grid, below its rows
  PressKey("ctrl+a");
  PressKey("ctrl+c");
  ASSERT_TRUE(ClipboardHas("\tRaiseButton\tSomething went wrong in the demo\t")) << Copied;
  std::vector<std::string> Rows;
  std::istringstream In(Copied);
  for (std::string Row; std::getline(In, Row);) Rows.push_back(Row);
  ASSERT_EQ(Rows.size(), 2u) << Copied;
  for (const std::string& Row : Rows) {
    EXPECT_EQ(std::count(Row.begin(), Row.end(), '\t'), 7) << Row;
    EXPECT_NE(Row.find("\tTButton\tRaiseButton\tSomething went wrong in the demo\t"), std::string::npos) << Row;
  }
  PressKey("Escape");
  EXPECT_TRUE(WaitFor([&] { return FindWindow("Exception List$") == 0; })) << "Escape hides the list window";
  EXPECT_TRUE(Demo->Running()) << Log();
}

// Storms and endings on the desktop: the demo's worker floods while nobody answers.
class DesktopStorm : public DesktopX11 {
 protected:
  void SetUp() override { StartDesktop(); }
  // The log's messages, oldest first.
  std::vector<std::string> Messages(std::vector<std::string>* Classes = nullptr) {
    std::vector<std::string> M;
    if (!fs::exists(Dir / "Quarvel.txt")) return M;
    std::istringstream In(quarvel_test::ReadBytes(Dir / "Quarvel.txt"));
    std::string Line;
    std::getline(In, Line);  // the header
    while (std::getline(In, Line)) {
      std::vector<std::string> Fields;
      std::size_t P = 0, Q;
      while ((Q = Line.find(';', P)) != std::string::npos) Fields.push_back(Line.substr(P, Q - P)), P = Q + 1;
      Fields.push_back(Line.substr(P));
      if (Fields.size() < 8) continue;
      M.push_back(Fields[6]);
      if (Classes) Classes->push_back(Fields[4]);
    }
    return M;
  }
  static std::vector<std::string> Flood(int Count) {
    std::vector<std::string> M;
    for (int I = 1; I <= Count; ++I) M.push_back("Flood " + std::to_string(I));
    return M;
  }
  unsigned long WaitForBox() {
    unsigned long Box = 0;
    EXPECT_TRUE(WaitFor([&] { return (Box = FindWindow("^quarvel-demo$")) != 0; })) << Log();
    return Box;
  }
};

TEST_P(DesktopStorm, SigtermWhileExceptionsWaitRecordsThemAllInOrder) {
  for (int Waiting : {0, 100}) {
    fs::remove(Dir / "Quarvel.txt");
    StartDemo({"--flood", std::to_string(Waiting + 1), "--raise", "last"});
    ASSERT_NE(WaitForBox(), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the rest of the flood queues behind the box
    EXPECT_EQ(FindWindows("^quarvel-demo$").size(), 1u) << "one box at a time";
    const int Status = Demo->Stop(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGTERM) << "status " << Status << Log();
    std::vector<std::string> Expected = Flood(Waiting + 1);
    Expected.push_back("last");
    EXPECT_EQ(Messages(), Expected) << Waiting << " waiting";
  }
}

TEST_P(DesktopStorm, FloodShowsOneBoxAndDismissAllLeavesTheDemoUsable) {
  StartDemo({"--flood", "1000"});
  ASSERT_NE(WaitForBox(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(FindWindows("^quarvel-demo$").size(), 1u) << "one box at a time";
  PressKey("alt+d");  // Dismiss All
  ASSERT_TRUE(WaitFor([&] { return Messages().size() == 1000; }, 60)) << Messages().size() << Log();
  EXPECT_EQ(Messages(), Flood(1000));
  EXPECT_EQ(FindWindow("^quarvel-demo$"), 0u) << "a dismissed exception opened a box";
  // Still usable: a click raises and shows its box at once.
  Click(MainWindow = FindWindow("^Quarvel demo$"), 60, 30);
  ASSERT_NE(WaitForBox(), 0u);
  PressKey("Return");
  EXPECT_TRUE(WaitFor([&] { return Messages().size() == 1001; })) << Log();
  EXPECT_TRUE(Demo->Running());
}

// The X server goes away while the box waits (Qt then calls exit() from inside the box's
// loop): the box's exception and those behind it are in the log all the same.
TEST_P(DesktopStorm, DisplayLostWhileExceptionsWaitRecordsThemAll) {
  StartDemo({"--flood", "10"});
  ASSERT_NE(WaitForBox(), 0u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Manager.reset();
  Server->Stop(SIGKILL);
  const int Status = Demo->Wait(30);
  ASSERT_NE(Status, -1) << "the demo did not end with its display" << Log();
  EXPECT_EQ(Messages(), Flood(10)) << Log();
}

TEST_P(DesktopStorm, TerminateWhileTheBoxWaitsIsRecordedAfterTheWaitingOnesAndAborts) {
  // The first flood exception's box is up when the terminate comes (50 ms later), and it
  // closes by itself: nobody answers it.
  StartDemo({"--flood", "100", "--terminate", "nobody catches this"});
  const int Status = Demo->Wait(30);
  EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGABRT) << "status " << Status << Log();
  std::vector<std::string> Classes;
  std::vector<std::string> Expected = Flood(100);
  Expected.push_back("nobody catches this");
  EXPECT_EQ(Messages(&Classes), Expected);
  if (!Classes.empty()) {
    EXPECT_EQ(Classes.back(), "std::terminate");
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopStorm, ::testing::Values(TWindowManagerCase{"Openbox", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopX11,
                         ::testing::Values(TWindowManagerCase{"Openbox", true}, TWindowManagerCase{"NoManager", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
