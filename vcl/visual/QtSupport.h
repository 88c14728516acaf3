// The Qt side of the visual half, shared by its source files only.
#pragma once

#include <QEvent>
#include <QMessageBox>
#include <functional>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

namespace vcl {

class TControl;
class Exception;

namespace qt {

// Creates the QApplication on first use: offscreen when there is no display.
void EnsureApplication();
// What the core learns of Qt once an application exists: the exception a QtConcurrent
// wrapper carries, the QThread a thread runs for (vcl/visual/QtAdoption.cpp).
void InstallAdoptionHooks();

// Strings are bytes; on screen they are read as UTF-8.
inline QString Str(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }
inline std::string Std(const QString& S) { return S.toUtf8().toStdString(); }

}  // namespace qt

// Tells a control what happened to its widget: a resize, a close request.
class TWidgetEvents : public QObject {
 public:
  explicit TWidgetEvents(TControl* Control) : FControl(Control) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  TControl* FControl;  // the control owns this filter and removes it before it goes
};

}  // namespace vcl

namespace vcl::qt {
// Ends Application->Run(), if it runs: the main form was closed or released.
void EndRun();
// Puts the modal boxes that wait back above every other window, oldest first.
void RaiseWaitingBoxes();
// True while a modal box waits for its answer.
bool BoxWaits();
// Application->MessageBox, with Extend given the box before it is shown (buttons of its
// own, timers). With CopyText, a "&Copy" button and Ctrl+C copy CopyText() whole. The box
// closes unanswered once the process ends.
int RunMessageBox(const std::string& Text, const std::string& Caption, int Flags,
                  const std::function<void(QMessageBox&)>& Extend, std::function<std::string()> CopyText);
// The exception display: the message box with what waits behind it (vcl/visual/ExceptionBox.cpp).
void ShowExceptionBox(Exception& E);
}  // namespace vcl::qt
