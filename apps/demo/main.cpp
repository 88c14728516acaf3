// quarvel-demo: a desktop application whose main form holds a hub, a window recorder, a
// file recorder and buttons that raise. Each --raise message is a click of RaiseButton,
// delivered through the event loop, so the hub dispatches it exactly as a user's click.
// With a display the program stays open until its main form is closed; without one (or
// with --offscreen or --quit) it answers every message box itself and exits.
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DemoForm.h"
#include "hub/VmExcept.h"
#include "journal/vmJournal.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"
#include "vcl/core/FormFile.h"
#include "vcl/core/Threads.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"
#include "window/vmWindow.h"

namespace {

struct TOptions {
  std::string FormFile;
  // What the driver does, in the order given: a click of RaiseButton ("raise"), a
  // worker thread's exception ("thread"); then at most one way of ending.
  std::vector<std::pair<std::string, std::string>> Steps;
  std::string Terminate;
  std::string Crash;
  std::string Remark;
  bool RemarkSet = false;
  bool Html = false;
  bool Stacks = false;
  bool Offscreen = false;
  bool Quit = false;
  std::string Screenshot;
  std::string BoxShots;
  std::string Report;
  bool ShowDetails = false;
  int LingerMs = 0;
  bool Journal = false;
  std::string SyslogSocket;
  int FreezeDetection = 0;
};

void Usage(std::FILE* To) {
  std::fprintf(To,
               "usage: quarvel-demo [--form FILE] [--raise MESSAGE]... [--thread-raise MESSAGE]... [--flood COUNT]...\n"
               "                    [--remark TEXT]\n"
               "                    [--html] [--terminate MESSAGE] [--crash segv|abort|fpe|overflow] [--stacks]\n"
               "                    [--offscreen] [--quit] [--screenshot FILE] [--linger SECONDS] [--box-shots DIR]\n"
               "                    [--journal] [--syslog SOCKET] [--show-details] [--report FILE]\n"
               "                    [--freeze SECONDS]... [--freeze-detection SECONDS]\n"
               "  --form FILE        read the main form from FILE instead of MainForm.dfm beside the program\n"
               "                     (installed: share/quarvel/MainForm.dfm beside its bin folder)\n"
               "  --raise MESSAGE    raise an exception with MESSAGE from RaiseButton (repeatable;\n"
               "                     without it and without a display, one exception is raised)\n"
               "  --thread-raise MESSAGE\n"
               "                     raise an exception with MESSAGE in a worker thread (repeatable)\n"
               "  --flood COUNT      a worker thread raises COUNT exceptions (\"Flood 1\", ...) without waiting\n"
               "                     for their dispatch: one box shows, the rest wait behind it\n"
               "  --terminate MESSAGE\n"
               "                     after the others, raise MESSAGE in a thread where nothing catches it:\n"
               "                     the log records it, then the process aborts\n"
               "  --crash WAY        after the others, crash with crash recording on: segv (a null pointer),\n"
               "                     abort, fpe (integer division by zero), overflow (the stack)\n"
               "  --stacks           capture each exception's stack where it is thrown: the list window\n"
               "                     shows it (row tooltip, double click), a crash record carries it\n"
               "  --freeze SECONDS   keep the main thread from its event loop for SECONDS (in a function named\n"
               "                     BlockMainThread), as a click of FreezeButton does for 5 s (repeatable)\n"
               "  --freeze-detection SECONDS\n"
               "                     record when the window has not answered for SECONDS, and when it answers\n"
               "                     again (FreezeButton switches it on with 2 s unless given)\n"
               "  --remark TEXT      the hub's UserRemark\n"
               "  --html             the file recorder writes the HTML log\n"
               "  --offscreen        run on Qt's offscreen platform (the default without a display)\n"
               "  --quit             answer every message box and exit once the exceptions are dispatched\n"
               "  --screenshot FILE  save a PNG of the exception list window after the exceptions\n"
               "  --box-shots DIR    save a PNG of each message box as it draws itself, named after its\n"
               "                     window id (box-0x1a00007.png), to compare with the screen\n"
               "  --show-details     open the details of every message box that has them, as it comes up\n"
               "  --report FILE      after the exceptions, write the list window's scale, screen area and\n"
               "                     message column (left edge, width, the grid's visible width) to FILE\n"
               "  --linger SECONDS   in an unattended run, keep the windows open this long before exiting\n"
               "  --journal          also record each exception in the system log: the journal where it\n"
               "                     runs, else syslog on /dev/log\n"
               "  --syslog SOCKET    also record each exception as RFC 5424 syslog with structured data\n"
               "                     to the datagram socket SOCKET\n"
               "                     (with --crash, either also gets the crash as one entry)\n");
}

// MainForm.dfm beside the program (the build tree), else where an installation puts it:
// share/quarvel beside the bin folder.
std::string DefaultFormFile() {
  const std::filesystem::path Dir = vcl::ExtractFilePath(vcl::Application->ExeName());
  const std::filesystem::path Installed = (Dir / ".." / "share" / "quarvel" / "MainForm.dfm").lexically_normal();
  std::error_code Ec;
  if (!std::filesystem::exists(Dir / "MainForm.dfm", Ec) && std::filesystem::exists(Installed, Ec))
    return Installed.string();
  return (Dir / "MainForm.dfm").string();
}

// An installed program's folder (/usr/bin) is not the user's to write: a log that would
// go beside the program goes to the user's state folder instead ($XDG_STATE_HOME/quarvel,
// by default ~/.local/state/quarvel).
void MoveLogOutOfReadOnlyFolder(vmFile::TVelmarFile& File) {
  if (File.FileName().starts_with('/')) return;
  const std::string Dir = vcl::ExtractFilePath(vcl::Application->ExeName());
  if (::access(Dir.c_str(), W_OK) == 0) return;
  std::filesystem::path State;
  if (const char* Xdg = std::getenv("XDG_STATE_HOME"); Xdg && *Xdg == '/')
    State = Xdg;
  else if (const char* Home = std::getenv("HOME"); Home && *Home)
    State = std::filesystem::path(Home) / ".local" / "state";
  else
    return;
  State /= "quarvel";
  std::error_code Ec;
  std::filesystem::create_directories(State, Ec);
  File.SetFileName((State / std::filesystem::path(File.LogPath()).filename()).string());
}

template <class T>
T* FindOf(const vcl::TComponent& Form) {
  for (int I = 0; I < Form.ComponentCount(); ++I)
    if (auto* C = dynamic_cast<T*>(Form.Components(I))) return C;
  return nullptr;
}

// Answers every message box once it has appeared, with its default button, as a user
// in a hurry would; what it showed goes to standard error.
class TAutoAnswer : public QObject {
 public:
  explicit TAutoAnswer(int DelayMs) : FDelay(DelayMs) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (Box && Event->type() == QEvent::Show) {
      QPointer<QMessageBox> Guard(Box);
      QTimer::singleShot(FDelay, Box, [Guard] {
        if (!Guard || !Guard->isVisible()) return;
        QAbstractButton* B = Guard->defaultButton() ? Guard->defaultButton() : Guard->escapeButton();
        std::fprintf(stderr, "%s: %s [%s]\n", Guard->windowTitle().toUtf8().constData(),
                     Guard->text().toUtf8().constData(), B ? B->text().remove('&').toUtf8().constData() : "closed");
        std::fflush(stderr);
        if (B)
          B->click();
        else
          Guard->close();
      });
    }
    return false;
  }

 private:
  int FDelay;
};

// Saves what each message box draws, once it is up, as DIR/box-<window id>.png; the file
// appears whole (written beside, then renamed).
class TBoxShots : public QObject {
 public:
  explicit TBoxShots(std::string Dir) : FDir(QString::fromStdString(Dir)) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (Box && Event->type() == QEvent::Show) {
      QPointer<QMessageBox> Guard(Box);
      QTimer::singleShot(0, Box, [this, Guard] {
        if (!Guard || !Guard->isVisible()) return;
        QString Name = FDir + "/box-0x" + QString::number(Guard->winId(), 16) + ".png";
        if (Guard->grab().save(Name + ".part", "PNG")) std::rename((Name + ".part").toLocal8Bit().constData(), Name.toLocal8Bit().constData());
      });
    }
    return false;
  }

 private:
  QString FDir;
};

// Opens the details of each message box that has them once it is up, as a user clicking
// its Show Details button.
class TShowDetails : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (Box && Event->type() == QEvent::Show) {
      QPointer<QMessageBox> Guard(Box);
      QTimer::singleShot(0, Box, [Guard] {
        if (!Guard || !Guard->isVisible()) return;
        for (QAbstractButton* B : Guard->findChildren<QAbstractButton*>())
          if (Guard->buttonRole(B) == QMessageBox::ActionRole && B->text().startsWith("Show Details")) B->click();
      });
    }
    return false;
  }
};

// The list window as laid out, in logical pixels: its scale, the free area of its screen,
// the message column's left edge and width, where the last visible column ends, the grid's
// visible width, and the middle of the last row's message cell in the window. The file
// appears whole.
bool WriteReport(const vcl::TComponent& Main, const std::string& FileName) {
  auto* List = dynamic_cast<vcl::TForm*>(Main.FindComponent("QuarvelWindow"));
  QWidget* Window = List ? List->Handle() : nullptr;
  QTableView* Grid = Window ? Window->findChild<QTableView*>() : nullptr;
  if (!Grid || !Window->screen() || Grid->model()->rowCount() == 0) return false;
  const int Message = 6;
  int End = 0;
  for (int C = 0; C < Grid->model()->columnCount(); ++C)
    if (!Grid->isColumnHidden(C)) End = std::max(End, Grid->columnViewportPosition(C) + Grid->columnWidth(C));
  const QRect Cell = Grid->visualRect(Grid->model()->index(Grid->model()->rowCount() - 1, Message))
                         .intersected(Grid->viewport()->rect());
  const QPoint Middle = Grid->viewport()->mapTo(Window, Cell.center());
  const QRect Area = Window->screen()->availableGeometry();
  auto N = [](auto V) { return std::to_string(V); };
  const std::string Text = "scale " + N(Window->devicePixelRatioF()) + "\n" + "screen " + N(Area.x()) + " " +
                           N(Area.y()) + " " + N(Area.width()) + " " + N(Area.height()) + "\n" + "message " +
                           N(Grid->columnViewportPosition(Message)) + " " + N(Grid->columnWidth(Message)) + "\n" +
                           "end " + N(End) + "\n" + "viewport " + N(Grid->viewport()->width()) + "\n" + "cell " +
                           N(Middle.x()) + " " + N(Middle.y()) + "\n";
  const std::string Part = FileName + ".part";
  std::FILE* F = std::fopen(Part.c_str(), "w");
  if (!F) return false;
  const bool Written = std::fputs(Text.c_str(), F) >= 0;
  return std::fclose(F) == 0 && Written && std::rename(Part.c_str(), FileName.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions Opt;
  Opt.FormFile = DefaultFormFile();
  for (int I = 1; I < argc; ++I) {
    std::string A = argv[I];
    auto Value = [&]() -> std::string {
      if (I + 1 >= argc) {
        std::fprintf(stderr, "quarvel-demo: %s needs a value\n", A.c_str());
        Usage(stderr);
        std::exit(2);
      }
      return argv[++I];
    };
    if (A == "--form") Opt.FormFile = Value();
    else if (A == "--raise") Opt.Steps.emplace_back("raise", Value());
    else if (A == "--thread-raise") Opt.Steps.emplace_back("thread", Value());
    else if (A == "--flood") Opt.Steps.emplace_back("flood", Value());
    else if (A == "--freeze") Opt.Steps.emplace_back("freeze", Value());
    else if (A == "--freeze-detection") Opt.FreezeDetection = std::atoi(Value().c_str());
    else if (A == "--terminate") Opt.Terminate = Value();
    else if (A == "--crash") Opt.Crash = Value();
    else if (A == "--remark") Opt.Remark = Value(), Opt.RemarkSet = true;
    else if (A == "--html") Opt.Html = true;
    else if (A == "--stacks") Opt.Stacks = true;
    else if (A == "--offscreen") Opt.Offscreen = true;
    else if (A == "--quit") Opt.Quit = true;
    else if (A == "--screenshot") Opt.Screenshot = Value();
    else if (A == "--box-shots") Opt.BoxShots = Value();
    else if (A == "--show-details") Opt.ShowDetails = true;
    else if (A == "--report") Opt.Report = Value();
    else if (A == "--linger") Opt.LingerMs = static_cast<int>(std::strtod(Value().c_str(), nullptr) * 1000);
    else if (A == "--journal") Opt.Journal = true;
    else if (A == "--syslog") Opt.SyslogSocket = Value(), Opt.Journal = true;
    else if (A == "--help" || A == "-h") return Usage(stdout), 0;
    else {
      std::fprintf(stderr, "quarvel-demo: unknown option %s\n", A.c_str());
      Usage(stderr);
      return 2;
    }
  }

  if (!Opt.Crash.empty() && Opt.Crash != "segv" && Opt.Crash != "abort" && Opt.Crash != "fpe" &&
      Opt.Crash != "overflow") {
    std::fprintf(stderr, "quarvel-demo: --crash takes segv, abort, fpe or overflow\n");
    return 2;
  }
  vcl::Application->SetStackCapture(Opt.Stacks);
  vcl::Application->SetFreezeDetection(Opt.FreezeDetection);
  if (Opt.Offscreen) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vcl::Application->Initialize();
  const bool Headless = QGuiApplication::platformName() == "offscreen";
  const bool Unattended = Headless || Opt.Quit;
  if (Unattended && Opt.Steps.empty() && Opt.Terminate.empty() && Opt.Crash.empty())
    Opt.Steps.emplace_back("raise", "Something went wrong in the demo");

  std::unique_ptr<vcl::TComponent> Form;
  try {
    Form = vcl::ReadComponentFile(Opt.FormFile);
  } catch (const vcl::Exception& E) {
    std::fprintf(stderr, "quarvel-demo: %s: %s\n", Opt.FormFile.c_str(), E.Message().c_str());
    return 1;
  }
  auto* Demo = dynamic_cast<TDemoForm*>(Form.get());
  auto* Button = dynamic_cast<vcl::TButton*>(Form->FindComponent("RaiseButton"));
  if (!Demo || !Button) {
    std::fprintf(stderr, "quarvel-demo: %s: the form must be a TDemoForm with a TButton named RaiseButton\n",
                 Opt.FormFile.c_str());
    return 1;
  }
  auto* Hub = FindOf<VmExcept::TVelmar>(*Form);
  auto* File = FindOf<vmFile::TVelmarFile>(*Form);
  if (Hub && Opt.RemarkSet) Hub->SetUserRemark(Opt.Remark);
  if (File && Opt.Html) File->SetFileType(vmFile::ftHTML);
  if (File) MoveLogOutOfReadOnlyFolder(*File);
  vcl::Application->SetMainForm(Demo);
  // The journal recorder names its hub itself; the form leaves it out, so that the
  // demo's form reads in any program that links the three recorders only.
  if (Hub && Opt.Journal) {
    auto* Journal = new vmJournal::TVelmarJournal(Demo);
    Journal->SetName("VelmarJournal");
    if (!Opt.SyslogSocket.empty()) {
      Journal->SetFormat(vmJournal::jfSyslog);
      Journal->SetSocketPath(Opt.SyslogSocket);
    }
    Journal->SetIdentifier("quarvel-demo");
    Journal->SetAppVersion(QUARVEL_VERSION);
    Journal->SetVelmar(Hub);
    Journal->SetActive(true);
  }

  TAutoAnswer Answer(Headless ? 0 : 300);
  if (Unattended) qApp->installEventFilter(&Answer);
  TBoxShots Shots(Opt.BoxShots);
  if (!Opt.BoxShots.empty()) qApp->installEventFilter(&Shots);
  TShowDetails Details;
  if (Opt.ShowDetails) qApp->installEventFilter(&Details);

  // The clicks, from the event loop, one after the other: a click returns when its
  // dispatch is over, message box included, so the records keep the given order. The
  // driver's own ticks inside a message box's loop wait.
  int Clicked = 0, Status = 0;
  bool Finished = false, Busy = false;
  QTimer Driver;
  QObject::connect(&Driver, &QTimer::timeout, [&] {
    if (Finished || Busy) return;
    if (Clicked < static_cast<int>(Opt.Steps.size())) {
      Busy = true;
      const auto& [Kind, Message] = Opt.Steps[static_cast<std::size_t>(Clicked++)];
      if (Kind == "thread") {
        TDemoForm::RaiseInThread(Message);
      } else if (Kind == "freeze") {
        TDemoForm::Freeze(std::strtod(Message.c_str(), nullptr));
      } else if (Kind == "flood") {
        // A worker raises them as fast as it can and does not wait for their dispatch.
        const int Count = std::atoi(Message.c_str());
        std::thread([Count] {
          for (int N = 1; N <= Count; ++N)
            vcl::GuardThread([N] { throw vcl::Exception("Flood " + std::to_string(N)); })();
        }).detach();
      } else {
        Demo->SetNextMessage(Message);
        Button->Click();
      }
      Busy = false;
      return;
    }
    if (!Opt.Terminate.empty() || !Opt.Crash.empty()) {
      // The process ends here: where the record goes is said first.
      if (File && File->Active()) std::printf("log: %s\n", File->LogPath().c_str());
      std::fflush(stdout);
      Finished = true;
      if (!Opt.Terminate.empty()) return TDemoForm::RaiseUncaught(Opt.Terminate);  // the thread ends the process
      TDemoForm::Crash(Opt.Crash);
    }
    Finished = true;
    if (!Opt.Screenshot.empty()) {
      auto* List = dynamic_cast<vcl::TForm*>(Demo->FindComponent("QuarvelWindow"));
      // The grid shows new rows at its own pace: the last ones may still wait for it.
      if (auto* Grid = List ? FindOf<vcl::TStringGrid>(*List) : nullptr) {
        Grid->BeginUpdate();
        Grid->EndUpdate();
      }
      if (!List || !List->Handle() || !List->Handle()->grab().save(QString::fromStdString(Opt.Screenshot), "PNG")) {
        std::fprintf(stderr, "quarvel-demo: no exception list window to save in %s\n", Opt.Screenshot.c_str());
        Status = 1;
      }
    }
    if (!Opt.Report.empty() && !WriteReport(*Demo, Opt.Report)) {
      std::fprintf(stderr, "quarvel-demo: no exception list window to report in %s\n", Opt.Report.c_str());
      Status = 1;
    }
    if (Unattended) QTimer::singleShot(std::max(Opt.LingerMs, 0), [Demo] { Demo->Close(); });
  });
  Driver.start(Headless ? 1 : 50);

  vcl::Application->Run();
  // While the hub is still there: a freeze that just ended gets its second record.
  vcl::Application->SetFreezeDetection(0);

  if (File && File->Active())
    std::printf("log: %s\n", File->LogPath().c_str());
  else
    std::printf("log: none (the form has no active file recorder)\n");
  std::fflush(stdout);
  return Status;
}
