// The application's Qt side: QApplication, the event loop, the modal message box and
// the modal exception display.
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "vcl/core/Application.h"
#include "vcl/core/Ending.h"
#include "vcl/core/Threads.h"
#include "vcl/core/Windows.h"
#include "vcl/visual/Excerpt.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/FreezeBeat.h"
#include "vcl/visual/Graphics.h"
#include "vcl/visual/QtSupport.h"
#include "vcl/visual/ScreenFit.h"

namespace vcl {

namespace {

// Everything of Qt the application holds. It is never torn down: Qt's own globals are
// gone by the time static destructors run, so a QApplication released then crashes; the
// process ends with it instead, still reachable (no leak).
struct TQtRuntime {
  int Argc = 1;
  // Qt names the application (WM_CLASS, the default application name) after argv[0]:
  // the executable, so that each program on the platform is an application of its own.
  std::string Name;
  char* Argv[2] = {nullptr, nullptr};
  QApplication* App = nullptr;
  TIcon* Icon = nullptr;
  QPointer<QEventLoop> RunLoop;
  // The application's own QApplication, made before the platform's first use; null
  // once the application deleted it.
  QPointer<QCoreApplication> Adopted;
};

TQtRuntime& Runtime() {
  static TQtRuntime* R = new TQtRuntime;
  return *R;
}

QtMessageHandler PreviousHandler = nullptr;

// The modal boxes that wait, oldest first: a new one stands offset from the newest, and a
// window that comes up while they wait puts them back on top.
std::vector<QPointer<QMessageBox>>& WaitingBoxes() {
  static std::vector<QPointer<QMessageBox>> Boxes;
  return Boxes;
}

// How far a box stands from the one it opened over, so the user sees there are several.
constexpr int BoxOffset = 32;
// What a box shows of its message.
constexpr int BoxLines = 12;

// The lines a box shows of its message: at most BoxLines, and no more than a third of the
// screen's height holds, so that the box with its details open still fits a small or
// highly scaled screen (12 lines and the details take more than 400 logical pixels).
int BoxLinesFor(const QWidget& Box) {
  const QScreen* S = QGuiApplication::primaryScreen();
  if (!S) return BoxLines;
  const int Fit = S->availableGeometry().height() / (3 * std::max(Box.fontMetrics().lineSpacing(), 1));
  return std::clamp(Fit, 3, BoxLines);
}
constexpr int BoxLineChars = 100;

// How often a box looks whether the process ends (and the exception box how many wait).
constexpr int EndingPollMs = 100;

// Characters of a line in the details area before it breaks. The area lays out a line
// whole when it comes into sight (a 1 MB line took over a second, wrapped at words a
// minute): shown in lines of bounded length, any text comes up at once. The breaks are
// for the eye only: what the area copies is the text as it is.
constexpr qsizetype DetailsLineChars = 1000;

// The box's details area: the whole text, put in when the user first opens it.
class TDetailsArea : public QPlainTextEdit {
 public:
  TDetailsArea(QWidget* Parent, const std::string& Text) : QPlainTextEdit(Parent), FSource(Text) {
    setReadOnly(true);
    setLineWrapMode(NoWrap);
    setObjectName(QStringLiteral("details"));
  }

 protected:
  void showEvent(QShowEvent* Event) override {
    if (!FFilled) Fill();
    QPlainTextEdit::showEvent(Event);
  }
  // A selection copies the characters of the text it covers, line ends as the text has them.
  QMimeData* createMimeDataFromSelection() const override {
    const QTextCursor C = textCursor();
    auto* Data = new QMimeData;
    const qsizetype From = TextIndex(C.selectionStart());
    Data->setText(FText.mid(From, TextIndex(C.selectionEnd()) - From));
    return Data;
  }

 private:
  // Each line of the text (LF, CR LF or CR ends one) is shown in lines of at most
  // DetailsLineChars characters; FLineStart keeps where each shown line begins in FText.
  void Fill() {
    FFilled = true;
    FText = qt::Str(FSource);
    QString Shown;
    Shown.reserve(FText.size() + FText.size() / DetailsLineChars + 1);
    FLineStart = {0};
    qsizetype Run = 0;
    for (qsizetype I = 0; I < FText.size(); ++I) {
      const QChar C = FText[I];
      if (C == '\r' || C == '\n') {
        if (C == '\r' && I + 1 < FText.size() && FText[I + 1] == '\n') ++I;
        Shown += '\n';
        FLineStart.push_back(I + 1);
        Run = 0;
        continue;
      }
      if (Run == DetailsLineChars) {
        Shown += '\n';
        FLineStart.push_back(I);
        Run = 0;
      }
      Shown += C;
      ++Run;
    }
    setPlainText(Shown);
  }
  // Where a position of the area stands in the text.
  qsizetype TextIndex(int Position) const {
    const QTextBlock Line = document()->findBlock(Position);
    const auto N = static_cast<std::size_t>(std::max(Line.blockNumber(), 0));
    if (N >= FLineStart.size()) return FText.size();
    return std::min(FLineStart[N] + (Position - Line.position()), FText.size());
  }

  const std::string& FSource;  // the box's text, which outlives the box
  QString FText;
  std::vector<qsizetype> FLineStart;
  bool FFilled = false;
};

// The box's own details area lays out its whole text at once; ours lays out only the
// lines in sight.
void UsePlainDetailsArea(QMessageBox& Box, const std::string& Text) {
  auto* Rich = Box.findChild<QTextEdit*>();
  QWidget* Holder = Rich ? Rich->parentWidget() : nullptr;
  if (!Holder || !Holder->layout()) return;
  auto* Plain = new TDetailsArea(Holder, Text);
  Plain->setMinimumHeight(Rich->minimumHeight());
  delete Holder->layout()->replaceWidget(Rich, Plain);
  Rich->hide();
}

// A modal box that is minimised would block the application with nothing in sight (some
// window managers offer minimise for any window, dialogs too): it comes straight back.
class TKeepRestored : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::WindowStateChange)
      if (auto* W = qobject_cast<QWidget*>(Watched); W && W->isMinimized())
        QTimer::singleShot(0, W, [W] {
          W->showNormal();
          W->raise();
          W->activateWindow();
        });
    return false;
  }
};

// On Wayland the compositor alone stacks windows, and it shows a window that has no parent
// below one the user made fullscreen: there the box stands as the child of the window
// that had the focus (or the main form), which such compositors keep above it. Only the
// windows are tied: the parent is held as a guarded pointer, and the box never goes with it.
void StandOverParentOnWayland(QMessageBox& Box) {
  if (QGuiApplication::platformName() != QLatin1String("wayland")) return;
  QWindow* Parent = QGuiApplication::focusWindow();
  if (!Parent)
    if (TForm* Main = Application->MainForm(); Main && Main->Visible() && Main->Handle())
      Parent = Main->Handle()->windowHandle();
  if (!Parent) return;
  Box.winId();  // makes the box's window
  if (QWindow* Own = Box.windowHandle(); Own && Own != Parent) Own->setTransientParent(Parent);
}

// Ctrl+C anywhere in a box copies its whole text, whichever of its parts has the focus
// (the label or the details area would copy only their selection).
class TCopyKeys : public QObject {
 public:
  explicit TCopyKeys(std::function<std::string()> Text) : FText(std::move(Text)) {}
  bool Offered() const { return static_cast<bool>(FText); }
  void Copy() const {
    Application->InvokeHandler(nullptr, [this] { QGuiApplication::clipboard()->setText(qt::Str(FText())); });
  }
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() != QEvent::ShortcutOverride && Event->type() != QEvent::KeyPress) return false;
    if (!static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Copy)) return false;
    // Taken as a key press by whatever has the focus, which hands it here.
    Event->accept();
    if (Event->type() == QEvent::KeyPress) Copy();
    return true;
  }

 private:
  std::function<std::string()> FText;
};

// A "&Copy" button and Ctrl+C put CopyText() on the clipboard; the box stays up.
void OfferCopy(QMessageBox& Box, TCopyKeys& Keys) {
  QPushButton* Copy = Box.addButton(QStringLiteral("&Copy"), QMessageBox::ActionRole);
  Copy->setObjectName(QStringLiteral("copy"));
  Copy->setToolTip(QStringLiteral("Copy the whole text to the clipboard"));
  // Any button of the box closes it; this one only copies.
  if (auto* Buttons = Box.findChild<QDialogButtonBox*>()) QObject::disconnect(Copy, nullptr, Buttons, nullptr);
  QObject::connect(Copy, &QPushButton::clicked, &Box, [&Keys] { Keys.Copy(); });
  Box.installEventFilter(&Keys);
  for (QWidget* W : Box.findChildren<QWidget*>()) W->installEventFilter(&Keys);
}

// The offscreen platform warns of every window operation it cannot carry out (raising,
// size hints); without a display there is nothing to raise, so these say nothing.
void FilterQtMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && (Message.startsWith("This plugin does not support") ||
                               Message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  if (PreviousHandler) {
    PreviousHandler(Type, Context, Message);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(Type, Context, Message).toLocal8Bit().constData());
    std::fflush(stderr);
  }
}

// Work for the main thread (handed-over exceptions among it) runs in Qt's loop, whoever
// runs it: Run(), the application's own exec(), or a modal box. When the application's
// own loop ends, what still waits is handled before its exec() returns.
void InstallWakeUp() {
  qt::InstallAdoptionHooks();
  SetWakeMainThread([] {
    // Gone once an application that made its own deleted it; the work then waits for the
    // next loop (or CheckSynchronize).
    if (QCoreApplication* App = QCoreApplication::instance())
      QMetaObject::invokeMethod(App, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
  if (QCoreApplication* App = QCoreApplication::instance())
    QObject::connect(App, &QCoreApplication::aboutToQuit, App, [] { Application->EndLoop(); });
  InstallEndingHandlers();
  qt::InstallFreezeBeat();
}

// The name the application gave Qt (setApplicationDisplayName, setApplicationName), or
// empty: Qt's default is argv[0]'s file name.
QString GivenName() {
  const QString Given = QGuiApplication::applicationDisplayName();
  const QString Default = QFileInfo(QCoreApplication::arguments().value(0)).fileName();
  return Given == Default ? QString() : Given;
}

// The application's own name, where it gave one, titles its boxes and list window unless
// it set its title itself; the desktop file name (Wayland's app id, the desktop's
// grouping) follows the application's name unless it set one.
// A name given after the platform took the application in (an application that makes
// vcl::TQtApplication first, then names itself) is followed too, as long as the title
// is still the one the platform chose.
void NameAfterApplication() {
  static std::string Followed;
  const std::string DefaultTitle = std::filesystem::path(Application->ExeName()).stem().string();
  if (const QString Given = GivenName();
      !Given.isEmpty() && (Application->Title() == DefaultTitle || (!Followed.empty() && Application->Title() == Followed))) {
    Followed = qt::Std(Given);
    Application->SetTitle(Followed);
  }
  if (QGuiApplication::desktopFileName().isEmpty())
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
}

void FollowApplicationName() {
  NameAfterApplication();
  if (auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(App, &QGuiApplication::applicationDisplayNameChanged, App, [] { NameAfterApplication(); });
}

}  // namespace

namespace qt {

void EnsureApplication() {
  TQtRuntime& R = Runtime();
  if (R.App) return;
  if (QCoreApplication* Existing = QCoreApplication::instance()) {
    if (R.Adopted == Existing) return;
    // The application made its own before anything of the platform: that one is used as
    // it is (its platform, its messages, its quitting) and stays the application's to
    // delete. Only the platform's wake-ups join its loop.
    if (!qobject_cast<QApplication*>(Existing))
      throw Exception("The Qt application object is not a QApplication: windows need one");
    R.Adopted = Existing;
    FollowApplicationName();
    InstallWakeUp();
    return;
  }
  // No display to show windows on: Qt's offscreen platform, where windows exist and are
  // drawn but nobody sees them.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PreviousHandler = qInstallMessageHandler(FilterQtMessages);
  R.Name = Application->ExeName().empty() ? std::string("application") : Application->ExeName();
  R.Argv[0] = R.Name.data();
  R.App = new QApplication(R.Argc, R.Argv);
  NameAfterApplication();
  InstallWakeUp();
  // Only the main form ends the application; other windows are hidden when closed.
  QApplication::setQuitOnLastWindowClosed(false);
}

void EndRun() {
  if (QEventLoop* L = Runtime().RunLoop) L->quit();
}

void RaiseWaitingBoxes() {
  for (const QPointer<QMessageBox>& B : WaitingBoxes())
    if (B && B->isVisible()) B->raise();
}

bool BoxWaits() {
  for (const QPointer<QMessageBox>& B : WaitingBoxes())
    if (B && B->isVisible()) return true;
  return false;
}

}  // namespace qt

void TApplication::Initialize() {
  qt::EnsureApplication();
  // The platform's display of an exception: a modal box with the message, titled with
  // the application's title.
  SetExceptionDisplay(qt::ShowExceptionBox);
}

void TApplication::Run() {
  qt::EnsureApplication();
  TForm* Main = MainForm();
  if (!Main) return;
  PrepareCrashRecord();
  QEventLoop Loop;
  Runtime().RunLoop = &Loop;
  Main->Show();
  if (MainForm() && MainForm()->Visible()) Loop.exec();
  Runtime().RunLoop = nullptr;
  // Exceptions that waited or were handed over while the loop was ending are recorded,
  // not shown: the main form is gone.
  EndLoop();
  CheckSynchronize();
}

TIcon* TApplication::Icon() const {
  TQtRuntime& R = Runtime();
  if (!R.Icon) R.Icon = new TIcon;
  return R.Icon;
}

namespace {

// The application's icon: Application->Icon() once loaded, else the one the application
// gave Qt (empty when it has none: the window manager's own).
QIcon ApplicationIcon() {
  const TIcon* Own = Application->Icon();
  return Own->Empty() ? QApplication::windowIcon() : Own->Handle();
}

// A box opened while others wait stands down and right of the newest one, wrapping back
// to the top left of the screen's free area when it would leave it.
void PlaceOverWaitingBox(QMessageBox& Box) {
  QMessageBox* Newest = nullptr;
  for (const QPointer<QMessageBox>& B : WaitingBoxes())
    if (B && B->isVisible()) Newest = B;
  if (!Newest) return;
  Box.adjustSize();
  QPoint At = Newest->pos() + QPoint(BoxOffset, BoxOffset);
  if (QScreen* S = Newest->screen()) {
    QRect Area = S->availableGeometry();
    if (At.x() + Box.width() > Area.right() || At.y() + Box.height() > Area.bottom()) At = Area.topLeft();
  }
  Box.move(At);
}

}  // namespace

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, int Flags) {
  return qt::RunMessageBox(Text, Caption, Flags, {}, {});
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, int Flags,
                             std::function<std::string()> CopyText) {
  return qt::RunMessageBox(Text, Caption, Flags, {}, std::move(CopyText));
}

namespace qt {

int RunMessageBox(const std::string& Text, const std::string& Caption, int Flags,
                  const std::function<void(QMessageBox&)>& Extend, std::function<std::string()> CopyText) {
  qt::EnsureApplication();
  // No parent: the box must not go with a window that is released while it waits. It
  // stays on top like the list window and, opened later, stands above it.
  QMessageBox Box;
  Box.setWindowTitle(qt::Str(Caption));
  Box.setTextFormat(Qt::PlainText);  // a message is shown as it is, never as markup
  // The box shows the beginning of the message, so that it fits the screen and comes up at
  // once whatever the message's size; the whole text waits in the details area, filled
  // only when the user opens it.
  const qt::TExcerpt Shown = qt::Excerpt(Text, {BoxLinesFor(Box), BoxLineChars});
  Box.setText(Shown.Text);
  if (Shown.Cut) {
    Box.setDetailedText(QStringLiteral(" "));
    UsePlainDetailsArea(Box, Text);
  }
  Box.setWindowModality(Qt::ApplicationModal);
  // A dialog without minimise and maximise buttons: a minimised modal box would block the
  // application with nothing to show for it. Set after the modality, which resets the flags.
  Box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                     Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  Box.setWindowIcon(ApplicationIcon());
  Box.installEventFilter(new TKeepRestored(&Box));
  switch (Flags & 0xF0) {
    case MB_ICONSTOP: Box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: Box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: Box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: Box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  std::vector<std::pair<QMessageBox::StandardButton, int>> Buttons;
  switch (Flags & 0xF) {
    case MB_OKCANCEL: Buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      Buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      Buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: Buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: Buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: Buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  std::vector<std::pair<QAbstractButton*, int>> Ids;
  for (auto [Standard, Id] : Buttons) {
    QPushButton* B = Box.addButton(Standard);
    Ids.emplace_back(B, Id);
    // Closing the box without an answer is the Cancel button (or the one OK).
    if (Id == IDCANCEL || Buttons.size() == 1) Box.setEscapeButton(B);
  }
  std::size_t Default = (Flags & 0xF00) == MB_DEFBUTTON3 ? 2 : (Flags & 0xF00) == MB_DEFBUTTON2 ? 1 : 0;
  if (Default < Ids.size()) Box.setDefaultButton(static_cast<QPushButton*>(Ids[Default].first));
  if (Extend) Extend(Box);
  TCopyKeys Keys(std::move(CopyText));
  if (Keys.Offered()) OfferCopy(Box, Keys);
  // Nobody answers once the process ends: the box closes unanswered.
  QTimer Ending;
  QObject::connect(&Ending, &QTimer::timeout, &Box, [&Box] {
    if (Application->Ending() && Box.isVisible()) Box.done(0);
  });
  Ending.start(EndingPollMs);
  PlaceOverWaitingBox(Box);
  StandOverParentOnWayland(Box);
  WaitingBoxes().emplace_back(&Box);
  Box.show();
  KeepOnScreen(Box, true);
  Box.raise();
  Box.activateWindow();
  Box.exec();
  std::erase_if(WaitingBoxes(), [&](const QPointer<QMessageBox>& B) { return !B || B == &Box; });
  // Only the application's quitting (QCoreApplication::exit ends every loop at once)
  // leaves the box up when its loop returns: the event loop ends.
  if (Box.isVisible()) {
    Box.hide();
    Application->EndLoop();
  }
  QAbstractButton* Pressed = Box.clickedButton();
  for (auto [B, Id] : Ids)
    if (B == Pressed) return Id;
  return Buttons.size() == 1 ? IDOK : IDCANCEL;
}

}  // namespace qt

}  // namespace vcl
