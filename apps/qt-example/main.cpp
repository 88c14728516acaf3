// qt-example: a plain Qt Widgets application (its own QApplication, a QMainWindow built
// in code) whose exceptions go to Quarvel's hub: a message box, the exception list
// window, a text log and, on request, the system log. The Save button's handler throws;
// the application goes on after each exception.
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub/VmExcept.h"
#include "journal/vmJournal.h"
#include "logfile/vmFile.h"
#include "vcl/visual/QtAdoption.h"
#include "window/vmWindow.h"

namespace {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow() {
    setObjectName("MainWindow");
    setWindowTitle("Quarvel Qt example");
    auto* Central = new QWidget(this);
    auto* Row = new QHBoxLayout(Central);
    auto* Open = new QPushButton("&Open", Central);
    Open->setObjectName("openButton");
    auto* Save = new QPushButton("&Save", Central);
    Save->setObjectName("saveButton");
    auto* Quit = new QPushButton("&Quit", Central);
    Quit->setObjectName("quitButton");
    for (QPushButton* B : {Open, Save, Quit}) Row->addWidget(B);
    setCentralWidget(Central);
    connect(Open, &QPushButton::clicked, this, [this] { setWindowTitle("Quarvel Qt example: opened"); });
    connect(Save, &QPushButton::clicked, this, [] { throw std::runtime_error("Cannot save: the disk is full"); });
    connect(Quit, &QPushButton::clicked, qApp, &QApplication::quit);
  }
};

struct Options {
  std::string Log;
  std::vector<QString> Clicks;
  bool Offscreen = false;
  bool Quit = false;
  bool Journal = false;
};

void Usage(std::FILE* To) {
  std::fprintf(To,
               "usage: qt-example [--log FILE] [--click NAME]... [--offscreen] [--quit] [--journal]\n"
               "  --log FILE     the text log (default: qt-example-log.txt beside the program, or in\n"
               "                 $XDG_STATE_HOME/qt-example/ when the program's folder is not writable)\n"
               "  --click NAME   click the button of that object name from the event loop (repeatable)\n"
               "  --offscreen    run on Qt's offscreen platform\n"
               "  --quit         answer every message box and exit after the clicks\n"
               "  --journal      also record each exception in the system log\n");
}

// Answers every message box once it is up, with its default button, as a user in a
// hurry would; what it showed goes to standard error.
class AutoAnswer : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (Box && Event->type() == QEvent::Show) {
      QPointer<QMessageBox> Guard(Box);
      QTimer::singleShot(0, Box, [Guard] {
        if (!Guard || !Guard->isVisible()) return;
        std::fprintf(stderr, "%s: %s\n", qPrintable(Guard->windowTitle()), qPrintable(Guard->text()));
        if (QAbstractButton* B = Guard->defaultButton() ? Guard->defaultButton() : Guard->escapeButton())
          B->click();
        else
          Guard->close();
      });
    }
    return false;
  }
};

// A user's click: press and release delivered to the button as events, so that what its
// handler throws leaves through the application's event delivery with the button as the
// receiver.
void Click(QPushButton& Button) {
  const QPointF At = Button.rect().center();
  const QPointF Global = Button.mapToGlobal(At);
  QMouseEvent Press(QEvent::MouseButtonPress, At, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&Button, &Press);
  QMouseEvent Release(QEvent::MouseButtonRelease, At, Global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&Button, &Release);
}

}  // namespace

int main(int argc, char** argv) {
  Options Opt;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Value = [&]() -> std::string {
      if (I + 1 >= argc) {
        std::fprintf(stderr, "qt-example: %s needs a value\n", A.c_str());
        Usage(stderr);
        std::exit(2);
      }
      return argv[++I];
    };
    if (A == "--log") Opt.Log = QFileInfo(QString::fromStdString(Value())).absoluteFilePath().toStdString();
    else if (A == "--click") Opt.Clicks.push_back(QString::fromStdString(Value()));
    else if (A == "--offscreen") Opt.Offscreen = true;
    else if (A == "--quit") Opt.Quit = true;
    else if (A == "--journal") Opt.Journal = true;
    else if (A == "--help" || A == "-h") return Usage(stdout), 0;
    else {
      std::fprintf(stderr, "qt-example: unknown option %s\n", A.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (Opt.Offscreen) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // Quarvel's application class in place of QApplication: every exception that escapes
  // a slot, an event handler or a timer goes to the hub, and the application goes on.
  vcl::TQtApplication App(argc, argv);
  // The application's name names the user's state folder, where the log goes when the
  // program's folder is not writable; its display name titles the boxes and the list window.
  QApplication::setApplicationName("qt-example");
  QApplication::setApplicationDisplayName("Quarvel Qt example");

  // The hub and its recorders, owned by a plain container made after the application
  // (so it goes before it). A log named without a folder stands beside the program, or
  // in $XDG_STATE_HOME/qt-example/ when the user cannot write there (an installed program).
  vcl::TComponent Exceptions(nullptr);
  auto* Hub = new VmExcept::TVelmar(&Exceptions);
  auto* File = new vmFile::TVelmarFile(&Exceptions);
  File->SetFileName(Opt.Log.empty() ? "qt-example-log.txt" : Opt.Log);
  auto* List = new vmWindow::TVelmarWindow(&Exceptions);
  using S = VmExcept::TFieldSelection;
  for (auto Write : {&S::SetWriteCurrDate, &S::SetWriteCurrTime, &S::SetWriteUserName, &S::SetWriteExeName,
                     &S::SetWriteObjClass, &S::SetWriteComponent, &S::SetWriteExceptMsg}) {
    (File->*Write)(true);
    (List->*Write)(true);
  }
  File->SetActive(true);
  List->SetActive(true);
  Hub->SetLogFile(File);
  Hub->SetLogWindow(List);
  if (Opt.Journal) {
    auto* Journal = new vmJournal::TVelmarJournal(&Exceptions);
    Journal->SetIdentifier("qt-example");
    Journal->SetVelmar(Hub);
    Journal->SetActive(true);
  }
  Hub->SetActive(true);

  MainWindow Window;
  Window.show();

  const bool Unattended = Opt.Quit || QGuiApplication::platformName() == "offscreen";
  AutoAnswer Answer;
  if (Unattended) App.installEventFilter(&Answer);

  // The clicks, one per tick of the event loop. A click returns once its exception's
  // dispatch is over (message box included); ticks inside the box's own loop wait.
  std::size_t Next = 0;
  bool Busy = false;
  int Status = 0;
  QTimer Driver;
  QObject::connect(&Driver, &QTimer::timeout, [&] {
    if (Busy) return;
    if (Next < Opt.Clicks.size()) {
      Busy = true;
      const QString& Name = Opt.Clicks[Next++];
      if (auto* Button = Window.findChild<QPushButton*>(Name)) {
        Click(*Button);
      } else {
        std::fprintf(stderr, "qt-example: no button named %s\n", qPrintable(Name));
        Status = 1;
      }
      Busy = false;
      return;
    }
    Driver.stop();
    if (Unattended) App.quit();
  });
  Driver.start(1);

  const int Result = App.exec();
  std::printf("log: %s\n", File->LogPath().c_str());
  return Result ? Result : Status;
}

#include "main.moc"
