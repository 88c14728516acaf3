// The demo on a headless Wayland compositor of the test's own (sway), on Qt's wayland
// platform, used as a user uses it: wtype types on a virtual keyboard, swaymsg moves the
// focus and closes windows. A Wayland client neither places nor stacks its windows, so
// what counts is what the compositor reports (swaymsg -t get_tree) and what its output
// shows (grim). Checked:
// - each exception's box is the compositor's focused window when it opens, with the list
//   window standing too, and Enter answers it;
// - the box is application modal: while it waits, the main window's keys do nothing (and,
//   once no box waits, the same keys raise an exception, so they do reach it);
// - the list window is shown with its rows: the log file and the demo's report hold the
//   exceptions, and the output shows the list window as the demo draws it (the output is
//   saved as desktop-wayland.png in the build folder);
// - closing the main window ends the demo with status 0; sway ends on its exit command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/Child.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using quarvel_test::ReadBytes;
using quarvel_test::RunProcess;
using quarvel_test::TChild;
using quarvel_test::WaitFor;

// sway refuses to run as root: run as root, the test starts it as nobody.
constexpr uid_t SwayUser = 65534;

// A window as sway reports it.
struct TView {
  long long Id = 0;
  std::string Name;
  long long Pid = 0;
  bool Focused = false;
  bool Visible = false;
  QRect Content;  // the client's own area on the output
};

void CollectViews(const QJsonObject& Node, std::vector<TView>& Views) {
  if (Node["pid"].toInteger() > 0) {
    const QJsonObject Rect = Node["rect"].toObject(), Inner = Node["window_rect"].toObject();
    Views.push_back({Node["id"].toInteger(), Node["name"].toString().toStdString(), Node["pid"].toInteger(),
                     Node["focused"].toBool(), Node["visible"].toBool(),
                     QRect(Rect["x"].toInt() + Inner["x"].toInt(), Rect["y"].toInt() + Inner["y"].toInt(),
                           Inner["width"].toInt(), Inner["height"].toInt())});
  }
  for (const char* Children : {"nodes", "floating_nodes"})
    for (const QJsonValue& Child : Node[Children].toArray()) CollectViews(Child.toObject(), Views);
}

// The colour that most of Image is.
QRgb Background(const QImage& Image) {
  QHash<QRgb, long> Count;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) ++Count[Image.pixel(X, Y)];
  QRgb Most = 0;
  for (auto It = Count.cbegin(); It != Count.cend(); ++It)
    if (It.value() > Count.value(Most)) Most = It.key();
  return Most;
}

// The share of what Drawn holds beyond its background (header, rows, text, status bar)
// that Output shows at Where: a list window shown without a row of its rows scores far
// lower than the same window with a different clock in its cells.
double ShownShare(const QImage& Drawn, const QImage& Output, const QRect& Where) {
  const QRgb Plain = Background(Drawn);
  long Same = 0, All = 0;
  for (int Y = 0; Y < std::min(Where.height(), Drawn.height()); ++Y)
    for (int X = 0; X < std::min(Where.width(), Drawn.width()); ++X) {
      if (Drawn.pixel(X, Y) == Plain || !Output.rect().contains(Where.x() + X, Where.y() + Y)) continue;
      const QColor A = Drawn.pixelColor(X, Y), B = Output.pixelColor(Where.x() + X, Where.y() + Y);
      ++All;
      if (std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue()) < 48) ++Same;
    }
  return All ? static_cast<double>(Same) / static_cast<double>(All) : 0;
}

class DesktopWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* Tool : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/grim", "/usr/bin/wtype", "/usr/bin/setpriv"})
      if (::access(Tool, X_OK) != 0) GTEST_FAIL() << Tool << " is not installed (scripts/deps.sh test)";
    fs::copy_file(QUARVEL_DEMO, Exe);
    fs::copy_file(QUARVEL_DEMO_FORM, Dir / "MainForm.dfm");
    ASSERT_NO_FATAL_FAILURE(StartSway());
    // Qt listens to the seat's keyboard only once the seat has one, which takes a round
    // trip: a virtual keyboard stands for the whole run, so a key typed later reaches a
    // client that already listens.
    Keyboard.emplace(std::vector<std::string>{"/usr/bin/wtype", "-s", "600000"}, ClientEnvList(), Dir / "wtype.log");
  }

  void TearDown() override {
    Demo.reset();
    Keyboard.reset();
    if (Sway && Sway->Running()) {
      Msg({"exit"});
      if (Sway->Wait(10) == -1) Sway->Stop(SIGKILL);
    }
  }

  // sway on the headless backend with software rendering (no GPU is needed or used), in a
  // runtime folder of its own, with one 1280x800 output and no bar.
  void StartSway() {
    const std::string Config = Run / "sway.config";
    quarvel_test::WriteBytes(Config,
                             "output HEADLESS-1 resolution 1280x800 position 0 0\n"
                             "xwayland disable\n");
    std::vector<std::string> Argv{"/usr/bin/sway", "--config", Config};
    if (::geteuid() == 0) {
      for (const std::string& Path : {Run.Path(), Config})
        ASSERT_EQ(::chown(Path.c_str(), SwayUser, SwayUser), 0) << Path;
      const std::string Id = std::to_string(SwayUser);
      Argv.insert(Argv.begin(), {"/usr/bin/setpriv", "--reuid=" + Id, "--regid=" + Id, "--clear-groups"});
    }
    Sway.emplace(Argv,
                 std::vector<std::string>{"XDG_RUNTIME_DIR=" + Run.Path(), "HOME=" + Run.Path(), "SWAYSOCK=" + SwaySock,
                                          "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                 Dir / "sway.log");
    const bool Up = WaitFor([&] { return !(WaylandDisplay = FindSocket()).empty() && OutputReady(); }, 20);
    ASSERT_TRUE(Up) << "sway did not start: " << ReadBytes(Dir / "sway.log");
  }

  // The compositor's socket: sway takes the first free wayland-N in its runtime folder.
  std::string FindSocket() {
    for (const fs::directory_entry& E : fs::directory_iterator(Run.Path()))
      if (E.is_socket() && E.path().filename().string().starts_with("wayland-")) return E.path().string();
    return {};
  }

  bool OutputReady() { return Msg({"-t", "get_outputs"}).find("\"HEADLESS-1\"") != std::string::npos; }

  // A client reaches the compositor by the socket's full path, from a runtime folder of
  // its own (Qt wants one that is the user's).
  std::map<std::string, std::string> ClientEnv() {
    const std::string Runtime = Dir / "runtime";
    if (fs::create_directory(Runtime)) ::chmod(Runtime.c_str(), 0700);
    return {{"WAYLAND_DISPLAY", WaylandDisplay}, {"XDG_RUNTIME_DIR", Runtime}};
  }
  std::vector<std::string> ClientEnvList() {
    std::vector<std::string> List;
    for (const auto& [Key, Value] : ClientEnv()) List.push_back(Key + "=" + Value);
    return List;
  }
  // A short-lived client such as wtype or grim.
  void RunClient(const std::vector<std::string>& Argv) {
    RunProcess(Argv, {.Env = ClientEnv(), .KillAfterSeconds = 10});
  }

  std::string Msg(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"/usr/bin/swaymsg", "--raw"});
    return RunProcess(Args, {.Env = {{"SWAYSOCK", SwaySock}}, .QuietStderr = true, .KillAfterSeconds = 10}).Out;
  }
  void Command(const std::string& Criteria, const std::string& What) { Msg({Criteria + " " + What}); }

  std::vector<TView> Views() {
    std::vector<TView> Found;
    CollectViews(QJsonDocument::fromJson(QByteArray::fromStdString(Msg({"-t", "get_tree"}))).object(), Found);
    return Found;
  }
  std::optional<TView> View(const std::string& Name) {
    for (const TView& V : Views())
      if (V.Name == Name) return V;
    return std::nullopt;
  }
  std::optional<TView> Focused() {
    for (const TView& V : Views())
      if (V.Focused) return V;
    return std::nullopt;
  }

  void Type(const std::vector<std::string>& Keys) {
    std::vector<std::string> Argv{"/usr/bin/wtype"};
    Argv.insert(Argv.end(), Keys.begin(), Keys.end());
    RunClient(Argv);
  }
  void Focus(long long Id) {
    Command("[con_id=" + std::to_string(Id) + "]", "focus");
    ASSERT_TRUE(WaitFor([&] { return Focused() && Focused()->Id == Id; }, 5)) << "sway did not focus " << Id;
  }

  void StartDemo(const std::vector<std::string>& Options) {
    std::vector<std::string> Argv{Exe};
    Argv.insert(Argv.end(), Options.begin(), Options.end());
    std::vector<std::string> Env = ClientEnvList();
    Env.push_back("QT_QPA_PLATFORM=wayland");
    Demo.emplace(Argv, Env, Dir / "demo.log");
    ASSERT_TRUE(WaitFor([&] { return View(MainTitle).has_value(); }, 30)) << Log();
  }

  // The box that opened after Before (a view id) and now has the focus: a box is the one
  // view named after the application.
  std::optional<TView> WaitForFocusedBox(long long Before) {
    std::optional<TView> Box;
    const bool Up = WaitFor([&] { return (Box = Focused()) && Box->Name == "quarvel-demo" && Box->Id > Before; });
    return Up ? Box : std::nullopt;
  }
  bool BoxGone(long long Id) {
    for (const TView& V : Views())
      if (V.Id == Id) return false;
    return true;
  }

  std::string Log() { return "\ndemo: " + ReadBytes(Dir / "demo.log") + "\nsway: " + ReadBytes(Dir / "sway.log"); }

  // The messages of the log file, oldest first.
  std::vector<std::string> Messages() {
    std::vector<std::string> M;
    if (!fs::exists(Dir / "Quarvel.txt")) return M;
    std::istringstream In(ReadBytes(Dir / "Quarvel.txt"));
    std::string Line;
    std::getline(In, Line);  // the header
    while (std::getline(In, Line)) {
      std::vector<std::string> Fields;
      std::istringstream Row(Line);
      for (std::string F; std::getline(Row, F, ';');) Fields.push_back(F);
      if (Fields.size() >= 7) M.push_back(Fields[6]);
    }
    return M;
  }
  // The demo's own report: a line for each exception its hub dispatched.
  std::size_t Dispatched() {
    std::istringstream In(ReadBytes(Dir / "demo.log"));
    std::size_t N = 0;
    for (std::string Line; std::getline(In, Line);) N += Line.starts_with("dispatched: ");
    return N;
  }

  // The output as grim captures it.
  QImage Output() {
    const std::string Shot = Dir / "output.png";
    fs::remove(Shot);
    RunClient({"/usr/bin/grim", Shot});
    return QImage(QString::fromStdString(Shot));
  }

  const std::string MainTitle = "Quarvel demo";
  const std::string ListTitle = "Quarvel - quarvel-demo Exception List";
  quarvel_test::TTempDir Dir, Run;
  const std::string Exe = Dir / "quarvel-demo";
  const std::string SwaySock = Run / "sway-ipc.sock";
  std::string WaylandDisplay;
  std::optional<TChild> Sway, Keyboard, Demo;
};

TEST_F(DesktopWayland, BoxesTakeTheFocusAndTheListWindowShowsTheRows) {
  ASSERT_NO_FATAL_FAILURE(
      StartDemo({"--raise", "First exception", "--raise", "Second exception", "--screenshot", Dir / "list.png"}));
  const TView Main = *View(MainTitle);

  // The first exception's box takes the focus.
  std::optional<TView> Box = WaitForFocusedBox(0);
  ASSERT_TRUE(Box) << "no focused box" << Log();
  EXPECT_EQ(Box->Pid, Demo->Pid());
  EXPECT_TRUE(Box->Visible);

  // While it waits, the main window takes no keys: Alt+R would click its Raise button.
  ASSERT_NO_FATAL_FAILURE(Focus(Main.Id));
  Type({"-M", "alt", "r", "-m", "alt"});
  ASSERT_NO_FATAL_FAILURE(Focus(Box->Id));
  Type({"-k", "Return"});
  ASSERT_TRUE(WaitFor([&] { return BoxGone(Box->Id); })) << "Enter answers the box" << Log();

  // The second exception's box takes the focus from the list window that now stands.
  Box = WaitForFocusedBox(Box->Id);
  ASSERT_TRUE(Box) << "no focused box for the second exception" << Log();
  EXPECT_TRUE(View(ListTitle)) << "the list window is not shown" << Log();
  Type({"-k", "Return"});
  ASSERT_TRUE(WaitFor([&] { return BoxGone(Box->Id); })) << "Enter answers the box" << Log();

  // The list window holds both rows, and the output shows it as the demo draws it.
  EXPECT_TRUE(WaitFor([&] { return Messages().size() == 2 && Dispatched() == 2; })) << Log();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"First exception", "Second exception"}));
  QImage Drawn;  // polled: the demo writes its picture in place
  ASSERT_TRUE(WaitFor([&] { return !(Drawn = QImage(QString::fromStdString(Dir / "list.png"))).isNull(); })) << Log();
  // The compositor sizes the window, perhaps only after the demo took its picture: the
  // top half (the header and the rows) looks the same at any size, the status bar moves.
  const QImage Rows = Drawn.copy(0, 0, Drawn.width(), Drawn.height() / 2);
  std::optional<TView> List;
  double Share = 0;
  QImage Shown;
  const bool ListShown = WaitFor([&] {
    List = View(ListTitle);
    Shown = Output();
    return List && List->Visible && (Share = ShownShare(Rows, Shown, List->Content)) > 0.95;
  });
  EXPECT_TRUE(ListShown) << "the output does not show the list window's rows (" << Share
                         << " of them as the demo draws them; drawn " << Drawn.width() << "x" << Drawn.height()
                         << ", shown " << (List ? List->Content.width() : 0) << "x"
                         << (List ? List->Content.height() : 0) << ")";
  const QString Shot = QString::fromUtf8(QUARVEL_WAYLAND_SHOT);
  Shown.save(Shot);
  if (!ListShown) Drawn.save(QString(Shot).replace(".png", "-list.png"));

  // Once no box waits, the same keys do reach the main window: its box comes.
  ASSERT_NO_FATAL_FAILURE(Focus(Main.Id));
  Type({"-M", "alt", "r", "-m", "alt"});
  Box = WaitForFocusedBox(Box->Id);
  ASSERT_TRUE(Box) << "Alt+R in the main window raised nothing" << Log();
  Type({"-k", "Return"});
  EXPECT_TRUE(WaitFor([&] { return Messages().size() == 3; })) << Log();

  // Closing the main window (as its title bar's close would) ends the demo.
  Command("[con_id=" + std::to_string(Main.Id) + "]", "kill");
  const int Status = Demo->Wait(30);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status << Log();
  EXPECT_NE(ReadBytes(Dir / "demo.log").find("log: " + (Dir / "Quarvel.txt")), std::string::npos) << Log();

  Msg({"exit"});
  const int SwayStatus = Sway->Wait(10);
  EXPECT_TRUE(WIFEXITED(SwayStatus) && WEXITSTATUS(SwayStatus) == 0) << "sway: status " << SwayStatus << Log();
}

// A window the user made fullscreen covers every other window of the output; the box of
// an exception raised from it still stands above it, in sight (sway leaves the focus with
// the fullscreen window: the user answers the box after clicking it).
TEST_F(DesktopWayland, BoxStandsAboveAFullscreenWindow) {
  ASSERT_NO_FATAL_FAILURE(StartDemo({}));
  const TView Main = *View(MainTitle);
  ASSERT_NO_FATAL_FAILURE(Focus(Main.Id));
  Command("[con_id=" + std::to_string(Main.Id) + "]", "fullscreen enable");
  Type({"-M", "alt", "r", "-m", "alt"});
  std::optional<TView> Box;
  ASSERT_TRUE(WaitFor([&] { return (Box = View("quarvel-demo")).has_value(); })) << "no box" << Log();
  EXPECT_TRUE(WaitFor([&] { return (Box = View("quarvel-demo")) && Box->Visible; }, 5))
      << "the box is hidden behind the fullscreen window: " << Msg({"-t", "get_tree"});
  ASSERT_NO_FATAL_FAILURE(Focus(Box->Id));
  Type({"-k", "Return"});
  EXPECT_TRUE(WaitFor([&] { return BoxGone(Box->Id) && Messages().size() == 1; })) << Log();
}

}  // namespace
