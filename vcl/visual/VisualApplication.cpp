// The application's Qt side: QApplication, the event loop, the modal message box and
// the modal exception display.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "vcl/core/Application.h"
#include "vcl/core/Threads.h"
#include "vcl/core/Windows.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Graphics.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

namespace {

// Everything of Qt the application holds. It is never torn down: Qt's own globals are
// gone by the time static destructors run, so a QApplication released then crashes; the
// process ends with it instead, still reachable (no leak).
struct TQtRuntime {
  int Argc = 1;
  char Name[16] = "quarvel";
  char* Argv[2] = {Name, nullptr};
  QApplication* App = nullptr;
  TIcon* Icon = nullptr;
  QPointer<QEventLoop> RunLoop;
};

TQtRuntime& Runtime() {
  static TQtRuntime* R = new TQtRuntime;
  return *R;
}

QtMessageHandler PreviousHandler = nullptr;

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

}  // namespace

namespace qt {

void EnsureApplication() {
  TQtRuntime& R = Runtime();
  if (R.App || QCoreApplication::instance()) return;
  // No display to show windows on: Qt's offscreen platform, where windows exist and are
  // drawn but nobody sees them.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PreviousHandler = qInstallMessageHandler(FilterQtMessages);
  R.App = new QApplication(R.Argc, R.Argv);
  // Work for the main thread (handed-over exceptions among it) runs in Qt's loop; the
  // application is never torn down, so posting into it stays valid.
  SetWakeMainThread([] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
  // Only the main form ends the application; other windows are hidden when closed.
  QApplication::setQuitOnLastWindowClosed(false);
}

void EndRun() {
  if (QEventLoop* L = Runtime().RunLoop) L->quit();
}

}  // namespace qt

void TApplication::Initialize() {
  qt::EnsureApplication();
  // The platform's display of an exception: a modal box with the message, titled with
  // the application's title.
  SetExceptionDisplay([](Exception& E) {
    std::string Message = E.Message();
    Application->MessageBox(Message, Application->Title(), MB_OK | MB_ICONSTOP);
  });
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
  // Exceptions handed over while the loop was ending still get their dispatch.
  CheckSynchronize();
}

TIcon* TApplication::Icon() const {
  TQtRuntime& R = Runtime();
  if (!R.Icon) R.Icon = new TIcon;
  return R.Icon;
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, int Flags) {
  qt::EnsureApplication();
  // No parent: the box must not go with a window that is released while it waits.
  QMessageBox Box;
  Box.setWindowTitle(qt::Str(Caption));
  Box.setText(qt::Str(Text));
  Box.setTextFormat(Qt::PlainText);  // a message is shown as it is, never as markup
  Box.setWindowModality(Qt::ApplicationModal);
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
  Box.exec();
  QAbstractButton* Pressed = Box.clickedButton();
  for (auto [B, Id] : Ids)
    if (B == Pressed) return Id;
  return Buttons.size() == 1 ? IDOK : IDCANCEL;
}

}  // namespace vcl
