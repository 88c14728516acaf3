// A plain Qt application that made its own QApplication (the platform's application
// class) before anything of the platform: exceptions escaping its slots, event handlers
// and timers reach the hub's whole dispatch with the Qt object as the sender, inside the
// application's own event loop, and the application goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <csignal>

#include <QEventLoop>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrent>
#include <QtTest/QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "HubFixture.h"
#include "journal/JournalSupport.h"
#include "journal/vmJournal.h"
#include "support/ModalBoxes.h"
#include "support/Process.h"
#include "support/TempFiles.h"
#include "vcl/core/Threads.h"
#include "vcl/visual/Controls.h"
#include "vcl/visual/QtAdoption.h"
#include "window/WindowFixture.h"

// An application's own widget class, known to Qt by its own name.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    throw std::runtime_error("key " + QKeySequence(Event->key()).toString().toStdString() + " refused");
  }
};

// An application's play field whose painting fails while Fail is set.
class Board : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  bool Fail = false;
  int Calls = 0;  // paintEvent calls, failed or not

 protected:
  void paintEvent(QPaintEvent*) override {
    ++Calls;
    if (Fail) throw std::runtime_error("cannot draw the board");
    QPainter P(this);
    P.fillRect(rect(), Qt::darkGreen);
  }
};

namespace hubtest {
namespace {

using quarvel_test::TAnswer;
using quarvel_test::TAnswerKind;
using quarvel_test::TBoxAnswerer;

// The application's own, made before anything of the platform, kept for the process as
// an application keeps it for its run.
vcl::TQtApplication* OwnApplication() {
  static int Argc = 1;
  static char Name[] = "hub-qt-test";
  static char* Argv[] = {Name, nullptr};
  static auto* App = new vcl::TQtApplication(Argc, Argv);
  return App;
}

class QtApplication : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { OwnApplication(); }

  void SetUp() override {
    ASSERT_EQ(QCoreApplication::instance(), OwnApplication());
    // The hub and its recorders in a plain container, as an application without forms
    // makes them.
    Owner = std::make_unique<vcl::TComponent>(nullptr);
    Hub = new VmExcept::TVelmar(Owner.get());
    File = new vmFile::TVelmarFile(Owner.get());
    File->SetFileName(Dir / "log.txt");
    List = new vmWindow::TVelmarWindow(Owner.get());
    Journal = new vmJournal::TVelmarJournal(Owner.get());
    Journal->SetFormat(vmJournal::jfSyslog);
    Journal->SetSocketPath(SystemLog.Path());
    Journal->SetSpoolFileName(Dir / "spool");
    for (VmExcept::TFieldSelection* S : {static_cast<VmExcept::TFieldSelection*>(File),
                                         static_cast<VmExcept::TFieldSelection*>(List),
                                         static_cast<VmExcept::TFieldSelection*>(Journal)}) {
      S->SetWriteObjClass(true);
      S->SetWriteComponent(true);
      S->SetWriteExceptMsg(true);
    }
    File->SetActive(true);
    List->SetActive(true);
    Hub->SetLogFile(File);
    Hub->SetLogWindow(List);
    Journal->SetVelmar(Hub);
    Journal->SetActive(true);
    Hub->SetOnBeforeExcept([this](vcl::TObject* Sender, vcl::Exception*) {
      auto* Qt = dynamic_cast<vcl::TQtSender*>(Sender);
      SenderObjects.push_back(Qt ? Qt->Object() : nullptr);
    });
    Hub->SetActive(true);
  }
  void TearDown() override { Owner.reset(); }

  std::vector<TRecord> Records() const { return ReadTextLog(Dir / "log.txt"); }
  // Class, Component and Message of a record.
  static std::vector<std::string> Named(const TRecord& R) {
    return {R[VmExcept::fdClass], R[VmExcept::fdComponent], R[VmExcept::fdMessage]};
  }
  // Runs a loop of its own until Done, or 20 seconds passed. QCoreApplication::quit would
  // close every window; so it is not the application's loop.
  static void RunUntil(const std::function<bool()>& Done) {
    QEventLoop Loop;
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, [&] {
      if (Done()) Loop.quit();
    });
    Check.start(5);
    QTimer::singleShot(20000, &Loop, [&] { Loop.quit(); });
    Loop.exec();
  }
  // Runs the application's own loop until Count records are written, or 20 seconds passed.
  void ExecUntilRecords(std::size_t Count) {
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, [&] {
      if (Records().size() >= Count) QCoreApplication::quit();
    });
    Check.start(5);
    QTimer Limit;
    Limit.setSingleShot(true);
    QObject::connect(&Limit, &QTimer::timeout, [] { QCoreApplication::quit(); });
    Limit.start(20000);
    QCoreApplication::exec();
  }

  // With no main form the list window belongs to no one and stays for the process; each
  // case's recorder builds its own, the newest.
  static vcl::TForm* NewestListWindow() {
    vcl::TForm* Newest = nullptr;
    for (int I = 0; I < vcl::Screen->FormCount(); ++I)
      if (vcl::Screen->Forms(I)->Name() == "QuarvelWindow") Newest = vcl::Screen->Forms(I);
    return Newest;
  }

  quarvel_test::TTempDir Dir;
  journaltest::TDatagramSocket SystemLog{Dir / "syslog.sock"};
  std::unique_ptr<vcl::TComponent> Owner;
  VmExcept::TVelmar* Hub = nullptr;
  vmFile::TVelmarFile* File = nullptr;
  vmWindow::TVelmarWindow* List = nullptr;
  vmJournal::TVelmarJournal* Journal = nullptr;
  // What the before-handler's senders stood for, in order; a sender lives only as long
  // as its dispatch.
  std::vector<QObject*> SenderObjects;
};

// Where an exception escapes from: each case builds its object under Parent and makes
// it raise once through the event delivery.
struct TEscape {
  const char* Name;
  std::function<QObject*(QWidget& Parent)> Make;
  std::function<void(QObject& Object)> Raise;
  const char* ClassName;
  const char* ObjectName;
  const char* Message;
};

void ClickWithMouse(QObject& Button) { QTest::mouseClick(static_cast<QWidget*>(&Button), Qt::LeftButton); }

const TEscape Escapes[] = {
    {"Slot",
     [](QWidget& Parent) -> QObject* {
       auto* B = new QPushButton("Save", &Parent);
       B->setObjectName("saveButton");
       QObject::connect(B, &QPushButton::clicked, [] { throw std::runtime_error("disk full"); });
       return B;
     },
     ClickWithMouse, "QPushButton", "saveButton", "disk full"},
    {"SlotOfUnnamedObject",
     [](QWidget& Parent) -> QObject* {
       auto* B = new QPushButton("Save", &Parent);
       QObject::connect(B, &QPushButton::clicked, [] { throw vcl::Exception("no name"); });
       return B;
     },
     ClickWithMouse, "QPushButton", "", "no name"},
    {"EventHandler",
     [](QWidget& Parent) -> QObject* {
       auto* W = new MainWindow(&Parent);
       W->setObjectName("MainWindow");
       return W;
     },
     [](QObject& W) { QTest::keyClick(static_cast<QWidget*>(&W), Qt::Key_A); }, "MainWindow", "MainWindow",
     "key A refused"},
    {"Timer",
     [](QWidget& Parent) -> QObject* {
       auto* T = new QTimer(&Parent);
       T->setObjectName("autosave timer");  // any name Qt allows, not only identifiers
       T->setSingleShot(true);
       T->setInterval(0);
       QObject::connect(T, &QTimer::timeout, [] { throw std::logic_error("autosave failed"); });
       return T;
     },
     [](QObject& T) { static_cast<QTimer&>(T).start(); }, "QTimer", "autosave timer", "autosave failed"},
    {"QueuedCall",
     [](QWidget& Parent) -> QObject* {
       auto* O = new QObject(&Parent);
       O->setObjectName("worker");
       return O;
     },
     [](QObject& O) {
       QMetaObject::invokeMethod(&O, [] { throw vcl::Exception("queued call failed"); }, Qt::QueuedConnection);
     },
     "QObject", "worker", "queued call failed"},
    // Qt fires it through a timer object of its own; the record names the context.
    {"SingleShotWithContext",
     [](QWidget& Parent) -> QObject* {
       auto* L = new QLabel(&Parent);
       L->setObjectName("statusLabel");
       return L;
     },
     [](QObject& L) { QTimer::singleShot(5, &L, [] { throw std::runtime_error("status update failed"); }); },
     "QLabel", "statusLabel", "status update failed"},
    {"SingleShotWithNonWidgetContext",
     [](QWidget& Parent) -> QObject* {
       auto* O = new QObject(&Parent);
       O->setObjectName("autosaver");
       return O;
     },
     [](QObject& O) { QTimer::singleShot(5, &O, [] { throw std::runtime_error("autosave failed"); }); },
     "QObject", "autosaver", "autosave failed"},
    // The menu receives the key; the record names the action it triggered.
    {"MenuAction",
     [](QWidget& Parent) -> QObject* {
       auto* Menu = new QMenu(&Parent);
       Menu->setObjectName("fileMenu");
       Menu->addAction("Open");
       QAction* Save = Menu->addAction("Save");
       Save->setObjectName("saveAction");
       QObject::connect(Save, &QAction::triggered, [] { throw std::runtime_error("cannot save"); });
       return Save;
     },
     [](QObject& Save) {
       auto* Action = static_cast<QAction*>(&Save);
       auto* Menu = static_cast<QMenu*>(Action->parent());
       Menu->popup(QPoint(10, 10));
       Menu->setActiveAction(Action);
       QTest::keyClick(Menu, Qt::Key_Return);
     },
     "QAction", "saveAction", "cannot save"},
};

void PrintTo(const TEscape& E, std::ostream* Out) { *Out << E.Name; }

class QtEscapes : public QtApplication, public ::testing::WithParamInterface<TEscape> {};

// Each escape, twice from inside the application's own exec(): the box comes up, the
// recorders (file, list window, system log) record the Qt object's class and name, and
// the loop goes on to the second.
TEST_P(QtEscapes, ReachTheHubWithTheQtObjectAndGoOn) {
  const TEscape& E = GetParam();
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  QWidget Window;
  Window.setObjectName("window");
  QObject* Object = E.Make(Window);
  Window.show();
  for (std::size_t Count : {1u, 2u}) {
    QTimer::singleShot(0, [&] { E.Raise(*Object); });
    ExecUntilRecords(Count);
  }

  const std::vector<std::string> Expected{E.ClassName, E.ObjectName, E.Message};
  std::vector<TRecord> Log = Records();
  ASSERT_EQ(Log.size(), 2u);
  for (const TRecord& R : Log) EXPECT_EQ(Named(R), Expected);
  auto W = quarvel_test::TListWindow::Of(NewestListWindow());
  ASSERT_TRUE(W);
  ASSERT_EQ(W.Grid->RowCount(), 3);
  EXPECT_EQ((std::vector<std::string>{W.Grid->Cells(4, 2), W.Grid->Cells(5, 2), W.Grid->Cells(6, 2)}), Expected);
  for (int Entry = 0; Entry < 2; ++Entry) {
    auto M = journaltest::ParseSyslog(SystemLog.Receive().value_or(""));
    ASSERT_TRUE(M) << "system-log entry " << Entry;
    EXPECT_EQ((std::vector<std::string>{M->Params["CLASS"], M->Params["COMPONENT"], M->Params["MESSAGE"]}), Expected);
  }
  ASSERT_EQ(Answerer.Seen().size(), 2u);
  EXPECT_EQ(Answerer.Seen()[0].Text, E.Message);
  EXPECT_EQ(SenderObjects, (std::vector<QObject*>{Object, Object}));
}

INSTANTIATE_TEST_SUITE_P(Escapes, QtEscapes, ::testing::ValuesIn(Escapes),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Released while its box waits: the Qt object whose handler raised, deleted from the
// box's loop before the user answers. The recorders still name it as it was, and the
// sender no longer reads it.
struct TDeleted {
  const char* Name;
  std::function<QObject*()> Make;
  std::function<void(QObject& Object)> Raise;
  const char* ClassName;
};

const TDeleted Deletions[] = {
    {"EventHandler",
     [] {
       auto* W = new MainWindow;
       W->setObjectName("editor");
       W->show();
       return W;
     },
     [](QObject& W) { QCoreApplication::postEvent(&W, new QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b")); },
     "MainWindow"},
    {"Timer",
     [] {
       auto* T = new QTimer;
       T->setObjectName("editor");
       T->setSingleShot(true);
       QObject::connect(T, &QTimer::timeout, [] { throw std::runtime_error("tick failed"); });
       return T;
     },
     [](QObject& T) { static_cast<QTimer&>(T).start(0); }, "QTimer"},
};

void PrintTo(const TDeleted& D, std::ostream* Out) { *Out << D.Name; }

class QtDeletions : public QtApplication, public ::testing::WithParamInterface<TDeleted> {};

TEST_P(QtDeletions, ReceiverReleasedWhileTheBoxWaitsIsRecordedAsItWas) {
  QPointer<QObject> Object = GetParam().Make();
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    delete Object.data();
    quarvel_test::AnswerBox(Box, TAnswer{TAnswerKind::Press, QMessageBox::Ok});
    return true;
  });
  bool ObjectGoneAfter = false;
  Hub->SetOnAfterExcept([&](vcl::TObject* Sender, vcl::Exception*) {
    auto* Qt = dynamic_cast<vcl::TQtSender*>(Sender);
    ObjectGoneAfter = Qt && !Qt->Object();
  });
  GetParam().Raise(*Object);
  ExecUntilRecords(1);

  EXPECT_TRUE(Object.isNull());
  std::vector<TRecord> Log = Records();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0][VmExcept::fdClass], GetParam().ClassName);
  EXPECT_EQ(Log[0][VmExcept::fdComponent], "editor");
  EXPECT_TRUE(ObjectGoneAfter);
}

INSTANTIATE_TEST_SUITE_P(Deletions, QtDeletions, ::testing::ValuesIn(Deletions),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The platform takes the application's QApplication in: its windows live on it, no
// second one is made, and work handed over by a worker runs in the application's own
// loop.
TEST_F(QtApplication, UsesTheApplicationsOwnQApplication) {
  vcl::StartWidgets();
  vcl::TForm Form(nullptr);
  EXPECT_EQ(QCoreApplication::instance(), OwnApplication());
  EXPECT_EQ(QApplication::topLevelWidgets().contains(Form.Handle()), true);

  std::thread Worker(vcl::GuardThread([] { throw vcl::Exception("worker failed"); }));
  Worker.join();
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  ExecUntilRecords(1);
  std::vector<TRecord> Log = Records();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Named(Log[0]), (std::vector<std::string>{"TAnonymousThread", "", "worker failed"}));
}

// An object living in a thread of its own: what escapes its handler there is dispatched
// later on the main thread, where the box and the list window can be, naming the object.
TEST_F(QtApplication, ObjectOfAnotherThreadIsDispatchedOnTheMainThread) {
  QThread Thread;
  Thread.start();
  QObject Remote;
  Remote.setObjectName("remote");
  Remote.moveToThread(&Thread);
  bool OnMainThread = false;
  Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception*) { OnMainThread = vcl::IsMainThread(); });
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  QMetaObject::invokeMethod(&Remote, [] { throw vcl::Exception("remote failed"); }, Qt::QueuedConnection);
  ExecUntilRecords(1);
  Thread.quit();
  Thread.wait();

  std::vector<TRecord> Log = Records();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Named(Log[0]), (std::vector<std::string>{"QObject", "remote", "remote failed"}));
  EXPECT_TRUE(OnMainThread);
  EXPECT_EQ(SenderObjects, std::vector<QObject*>{&Remote});
}

// A paint that fails, again and again: the box opens after Qt's paint pass, not inside
// it, and once only; every failure is recorded.
TEST_F(QtApplication, PaintExceptionIsShownOnceAfterThePaintPass) {
  Board Field;
  Field.setObjectName("board");
  Field.resize(80, 60);
  Field.show();
  QCoreApplication::processEvents();
  bool InPaintPass = false;
  std::vector<bool> BoxInPaintPass;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    BoxInPaintPass.push_back(InPaintPass);
    quarvel_test::AnswerBox(Box, TAnswer{TAnswerKind::Press, QMessageBox::Ok});
    return true;
  });
  Field.Fail = true;
  // repaint() is one synchronous paint pass.
  QTimer::singleShot(0, [&] {
    InPaintPass = true;
    Field.repaint();
    InPaintPass = false;
  });
  ExecUntilRecords(1);
  // Its repeats, delivered as Qt delivers a paint.
  for (std::size_t Count : {2u, 3u}) {
    QTimer::singleShot(0, [&] {
      QPaintEvent Paint(Field.rect());
      QCoreApplication::sendEvent(&Field, &Paint);
    });
    ExecUntilRecords(Count);
  }

  // A window system repaints what the box uncovered as well: at least the three.
  std::vector<TRecord> Log = Records();
  ASSERT_GE(Log.size(), 3u) << Field.Calls << " paint calls";
  for (const TRecord& R : Log) EXPECT_EQ(Named(R), (std::vector<std::string>{"Board", "board", "cannot draw the board"}));
  EXPECT_EQ(BoxInPaintPass, std::vector<bool>{false});
}

// A paint that failed once: after its box, the widget's next paint is Qt's as ever and
// reaches the screen (read back from the window system, not drawn anew for the test).
TEST_F(QtApplication, WidgetPaintsAgainAfterItsPaintFailed) {
  // Its first paint fails: the screen has never shown it drawn.
  Board Field;
  Field.setObjectName("chart");
  Field.resize(80, 60);
  Field.Fail = true;
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  Field.show();
  RunUntil([&] { return Records().size() >= 1 && !QApplication::activeModalWidget(); });
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Answerer.Seen().size(), 1u);
  const bool Offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  if (Offscreen) {
    const QImage Failed = Field.screen()->grabWindow(Field.winId()).toImage();
    EXPECT_NE(QColor(Failed.pixel(Failed.width() / 2, Failed.height() / 2)), QColor(Qt::darkGreen));
  }
  Field.Fail = false;
  const int Calls = Field.Calls;
  Field.update();
  RunUntil([&] { return Field.Calls > Calls; });
  ASSERT_GT(Field.Calls, Calls) << "Qt did not paint the widget again";
  ASSERT_TRUE(Field.isVisible());
  // A window system's screen shows what lies on top (the list window may); offscreen,
  // the window's own content.
  if (!Offscreen) return;
  const QImage Shown = Field.screen()->grabWindow(Field.winId()).toImage();
  ASSERT_FALSE(Shown.isNull());
  EXPECT_EQ(QColor(Shown.pixel(Shown.width() / 2, Shown.height() / 2)), QColor(Qt::darkGreen));
}

// The box of a failed paint waits idle: over five seconds of waiting the process uses a
// small share of one core (a box opened inside the paint pass spun at 25-40%).
TEST_F(QtApplication, BoxOfAFailedPaintWaitsWithoutSpinning) {
  using Clock = std::chrono::steady_clock;
  auto CpuSeconds = [] {
    timespec T{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
  };
  Board Field;
  Field.setObjectName("gauge");
  Field.resize(80, 60);
  Field.show();
  QCoreApplication::processEvents();
  double CpuAtShow = -1, Share = -1;
  Clock::time_point Shown;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    if (CpuAtShow < 0) {
      CpuAtShow = CpuSeconds();
      Shown = Clock::now();
      return false;
    }
    const std::chrono::duration<double> Waited = Clock::now() - Shown;
    if (Waited.count() < 5) return false;
    Share = (CpuSeconds() - CpuAtShow) / Waited.count();
    quarvel_test::AnswerBox(Box, TAnswer{TAnswerKind::Press, QMessageBox::Ok});
    return true;
  });
  Field.Fail = true;
  Field.update();
  RunUntil([&] { return Share >= 0; });
  ASSERT_GE(Share, 0) << "no box came up";
  EXPECT_LT(Share, 0.15) << "the process used " << Share * 100 << "% of a core while the box waited";
}

// A widget whose paint fails on every frame of an animation, in the application's main
// window: the user closes that window and the application quits, the list window (up
// since the first record) and the failing paint notwithstanding.
TEST_F(QtApplication, ClosingTheMainWindowQuitsWhileAPaintKeepsFailing) {
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  QWidget Window;
  Window.setObjectName("mainWindow");
  Window.resize(200, 150);
  auto* Field = new Board(&Window);
  Field->setObjectName("scene");
  Field->resize(80, 60);
  Window.show();
  QCoreApplication::processEvents();
  Field->Fail = true;
  QTimer Animation;
  QObject::connect(&Animation, &QTimer::timeout, Field, [Field] { Field->update(); });
  Animation.start(10);
  QTimer Check;
  QObject::connect(&Check, &QTimer::timeout, [&] {
    if (Window.isVisible() && Records().size() >= 3) Window.close();
  });
  Check.start(5);
  bool TimedOut = false;
  QTimer Limit;
  Limit.setSingleShot(true);
  QObject::connect(&Limit, &QTimer::timeout, [&] {
    TimedOut = true;
    QCoreApplication::quit();
  });
  Limit.start(20000);
  QCoreApplication::exec();
  EXPECT_FALSE(TimedOut) << "closing the main window did not quit; records: " << Records().size();
  EXPECT_FALSE(Window.isVisible());
  EXPECT_GE(Records().size(), 3u);
  EXPECT_EQ(Answerer.Seen().size(), 1u);
}

// A timer whose slot fails on every tick: one box, then its ticks are recorded without
// boxes while the application goes on; another timer's failure still has its box.
TEST_F(QtApplication, RecurringTimerExceptionIsShownOnce) {
  int Boxes = 0;
  TBoxAnswerer Answerer([&](QMessageBox& Box) {
    ++Boxes;
    quarvel_test::AnswerBox(Box, TAnswer{TAnswerKind::Press, QMessageBox::Ok});
    return true;
  });
  QTimer Ticker;
  Ticker.setObjectName("ticker");
  QObject::connect(&Ticker, &QTimer::timeout, [] { throw std::runtime_error("tick failed"); });
  Ticker.start(5);
  ExecUntilRecords(20);
  Ticker.stop();
  EXPECT_EQ(Boxes, 1);
  for (const TRecord& R : Records()) EXPECT_EQ(Named(R), (std::vector<std::string>{"QTimer", "ticker", "tick failed"}));

  QTimer Other;
  Other.setObjectName("other");
  Other.setSingleShot(true);
  QObject::connect(&Other, &QTimer::timeout, [] { throw std::runtime_error("tick failed"); });
  Other.start(0);
  ExecUntilRecords(Records().size() + 1);
  EXPECT_EQ(Boxes, 2);
}

// A resize handler that fails while the user drags the window's edge: one box.
TEST_F(QtApplication, RecurringResizeExceptionIsShownOnce) {
  struct TPanel : QWidget {
    bool Fail = false;
    void resizeEvent(QResizeEvent*) override {
      if (Fail) throw std::runtime_error("cannot lay out");
    }
  } Panel;
  Panel.setObjectName("panel");
  Panel.show();
  QCoreApplication::processEvents();
  Panel.Fail = true;
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  int Width = 100;
  QTimer Drag;
  QObject::connect(&Drag, &QTimer::timeout, [&] { Panel.resize(++Width, 80); });
  Drag.start(5);
  ExecUntilRecords(10);
  Drag.stop();
  EXPECT_EQ(Answerer.Seen().size(), 1u);
  for (const TRecord& R : Records()) EXPECT_EQ(Named(R), (std::vector<std::string>{"QWidget", "panel", "cannot lay out"}));
}

// What QtConcurrent raised, read through a watcher's result(): Qt wraps an exception of
// any other kind than its own in QUnhandledException, whose what() says "std::exception";
// the hub gets the exception that was thrown, its class and its message, and the
// record names the watcher whose slot read it.
struct TCarried {
  const char* Name;
  std::function<void()> Throw;
  const char* ExceptionClass;
  const char* Message;
};

const TCarried CarriedCases[] = {
    {"StdException", [] { throw std::runtime_error("export failed: no space"); }, "Exception",
     "export failed: no space"},
    {"PlatformException", [] { throw vcl::EConvertError("'x' is not a number"); }, "EConvertError",
     "'x' is not a number"},
};

void PrintTo(const TCarried& C, std::ostream* Out) { *Out << C.Name; }

class QtConcurrentCarried : public QtApplication, public ::testing::WithParamInterface<TCarried> {};

TEST_P(QtConcurrentCarried, WatcherResultIsRecordedAsThrown) {
  const TCarried& C = GetParam();
  std::vector<std::string> Seen;
  Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception* E) { Seen = {std::string(E->ClassName()), E->Message()}; });
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  QFutureWatcher<int> Watcher;
  Watcher.setObjectName("exportWatcher");
  QObject::connect(&Watcher, &QFutureWatcherBase::finished, &Watcher, [&] { (void)Watcher.result(); });
  Watcher.setFuture(QtConcurrent::run([Throw = C.Throw]() -> int {
    Throw();
    return 0;
  }));
  ExecUntilRecords(1);

  std::vector<TRecord> Log = Records();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Named(Log[0]), (std::vector<std::string>{"QFutureWatcherBase", "exportWatcher", C.Message}));
  EXPECT_EQ(Seen, (std::vector<std::string>{C.ExceptionClass, C.Message}));
  ASSERT_EQ(Answerer.Seen().size(), 1u);
  EXPECT_EQ(Answerer.Seen()[0].Text, C.Message);
}

INSTANTIATE_TEST_SUITE_P(Carried, QtConcurrentCarried, ::testing::ValuesIn(CarriedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Tasks on Qt's threads under the guard, nobody waiting for them: each exception goes
// through the hub on the main thread, naming the context object or the thread the task
// ran on, and the task ends normally.
TEST_F(QtApplication, GuardedTasksOnQtThreadsReachTheHub) {
  std::vector<bool> OnMainThread;
  Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception*) { OnMainThread.push_back(vcl::IsMainThread()); });
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});

  // Fire and forget, named after its context object.
  QObject Exporter;
  Exporter.setObjectName("exporter");
  (void)QtConcurrent::run(vcl::GuardQt(&Exporter, [] { throw std::runtime_error("export lost"); }));
  ExecUntilRecords(1);

  // Fire and forget without a context: the pool's thread as Qt names it.
  std::string PoolClass, PoolName;
  QFuture<void> Pooled = QtConcurrent::run(vcl::GuardQt([&] {
    PoolClass = QThread::currentThread()->metaObject()->className();
    PoolName = QThread::currentThread()->objectName().toStdString();
    throw vcl::Exception("pooled task failed");
  }));
  ExecUntilRecords(2);
  Pooled.waitForFinished();  // finishes normally: the guard took the exception

  // A value-returning task: empty when it failed, its value otherwise.
  QFuture<std::optional<int>> Failed = QtConcurrent::run(vcl::GuardQt([]() -> int { throw vcl::Exception("no count"); }));
  QFuture<std::optional<int>> Counted = QtConcurrent::run(vcl::GuardQt([] { return 42; }));
  ExecUntilRecords(3);
  EXPECT_FALSE(Failed.result().has_value());
  EXPECT_EQ(Counted.result(), std::optional<int>(42));

  // A QThread's body: the thread ends cleanly.
  std::unique_ptr<QThread> Loader(QThread::create(vcl::GuardQt([] { throw std::runtime_error("load failed"); })));
  Loader->setObjectName("loader");
  Loader->start();
  ExecUntilRecords(4);
  EXPECT_TRUE(Loader->wait(10000));
  EXPECT_TRUE(Loader->isFinished());

  std::vector<TRecord> Log = Records();
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Named(Log[0]), (std::vector<std::string>{"QObject", "exporter", "export lost"}));
  EXPECT_EQ(Named(Log[1]), (std::vector<std::string>{PoolClass, PoolName, "pooled task failed"}));
  EXPECT_FALSE(PoolClass.empty());
  EXPECT_EQ(Named(Log[2]), (std::vector<std::string>{PoolClass, PoolName, "no count"}));
  EXPECT_EQ(Named(Log[3]), (std::vector<std::string>{"QThread", "loader", "load failed"}));
  EXPECT_EQ(OnMainThread, std::vector<bool>(4, true));
  EXPECT_EQ(Answerer.Seen().size(), 4u);
}

// A QThread whose run() lets an exception escape ends the process, as C++ has it; first
// the file and the system log record it naming the thread object (its class and
// objectName). Under the guard the same exception goes through the hub and the
// application quits normally.
struct TThreadEnd {
  const char* Mode;
  int Signal;
  int ExitCode;
};

void PrintTo(const TThreadEnd& C, std::ostream* Out) { *Out << C.Mode; }

class QtThreadEnds : public ::testing::TestWithParam<TThreadEnd> {
 protected:
  quarvel_test::TTempDir Dir;
};

TEST_P(QtThreadEnds, EscapeFromRunIsRecordedEverywhereNamingTheThread) {
  const TThreadEnd& C = GetParam();
  journaltest::TDatagramSocket SystemLog(Dir / "syslog.sock");
  quarvel_test::TRunOptions Options;
  Options.Env["QT_QPA_PLATFORM"] = "offscreen";
  Options.Env["ASAN_OPTIONS"] = "handle_abort=0:detect_leaks=0";
  Options.QuietStderr = true;
  Options.KillAfterSeconds = 60;
  const quarvel_test::TRunResult R = quarvel_test::RunProcess(
      {QUARVEL_QT_THREAD_CHILD, C.Mode, Dir / "log.txt", SystemLog.Path(), Dir / "spool"},
      Options);

  EXPECT_EQ(R.Signal, C.Signal);
  if (!C.Signal) {
    EXPECT_EQ(R.ExitCode, C.ExitCode);
  }
  const std::vector<std::string> Expected{"CatalogueLoader", "catalogue loader", "catalogue unreadable"};
  std::vector<TRecord> Log = ReadTextLog(Dir / "log.txt");
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ((std::vector<std::string>{Log[0][VmExcept::fdClass], Log[0][VmExcept::fdComponent],
                                      Log[0][VmExcept::fdMessage]}),
            Expected);
  auto M = journaltest::ParseSyslog(SystemLog.Receive().value_or(""));
  ASSERT_TRUE(M) << "no system-log entry";
  EXPECT_EQ((std::vector<std::string>{M->Params["CLASS"], M->Params["COMPONENT"], M->Params["MESSAGE"]}), Expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, QtThreadEnds,
                         ::testing::Values(TThreadEnd{"unguarded", SIGABRT, 0}, TThreadEnd{"guarded", 0, 0}),
                         [](const auto& Info) { return std::string(Info.param.Mode); });

[[gnu::noinline]] void SaveThrows() { throw std::runtime_error("save failed"); }

// With stack capture on, the hub holds the stack of the throw in the handler, on the
// main thread and handed over from another.
TEST_F(QtApplication, StackIsTheThrowersInAnyThread) {
  vcl::Application->SetStackCapture(true);
  std::vector<std::string> Stacks;
  Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception*) { Stacks.push_back(Hub->ExceptionStack()); });
  QThread Thread;
  Thread.start();
  QObject Local, Remote;
  Remote.moveToThread(&Thread);
  TBoxAnswerer Answerer(TAnswer{TAnswerKind::Press, QMessageBox::Ok});
  QMetaObject::invokeMethod(&Local, SaveThrows, Qt::QueuedConnection);
  ExecUntilRecords(1);
  QMetaObject::invokeMethod(&Remote, SaveThrows, Qt::QueuedConnection);
  ExecUntilRecords(2);
  Thread.quit();
  Thread.wait();
  vcl::Application->SetStackCapture(false);

  ASSERT_EQ(Stacks.size(), 2u);
  for (const std::string& S : Stacks) EXPECT_THAT(S, ::testing::ContainsRegex("^#0 [^\n]*SaveThrows\\(\\)"));
}

}  // namespace
}  // namespace hubtest

#include "HubQtTest.moc"
