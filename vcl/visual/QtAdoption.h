// A plain Qt Widgets application takes the platform's exception handling in: its own
// QApplication is used as it is, and every exception escaping a slot, an event handler
// or a timer becomes Application->HandleException with a sender that names the Qt
// object that received the event.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <utility>

#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/ExceptionQueue.h"
#include "vcl/core/Export.h"
#include "vcl/core/Threads.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

// The sender of an exception that a Qt object's handler raised. ClassName() is the
// object's class as Qt knows it (QPushButton, or the application's MainWindow), Name()
// its objectName, both as they were when the exception escaped; Object() reads null
// once Qt deleted the object.
class QUARVEL_EXPORT TQtSender : public TStandInSender {
 public:
  explicit TQtSender(QObject* Object);
  ~TQtSender() override;
  QObject* Object() const noexcept { return FObject; }

 private:
  QPointer<QObject> FObject;
};

// Inside a catch block, off the main thread (Qt delivers events to objects living in
// other threads there too): the exception in flight goes to the main thread, which
// handles it later with a sender standing for Receiver. Never waits.
QUARVEL_EXPORT void HandQtExceptionToMainThread(QObject* Receiver);

// Delivers an event the way QApplication::notify does, through Deliver, and hands
// whatever escapes it to Application->HandleException with Receiver as the sender (on
// the main thread; from another thread, later there); the event then counts as handled.
// For an application that overrides notify itself:
//   bool notify(QObject* R, QEvent* E) override {
//     return vcl::NotifyGuarded(R, [&] { return QApplication::notify(R, E); });
//   }
template <class F>
bool NotifyGuarded(QObject* Receiver, F&& Deliver) {
  try {
    return std::forward<F>(Deliver)();
  } catch (...) {
    if (!IsMainThread()) {
      HandQtExceptionToMainThread(Receiver);
      return true;
    }
    // Still inside the catch block: the handling below rethrows the exception in flight,
    // so the hub sees the very object (and the stack captured where it was thrown).
    TQtSender Sender(Receiver);
    Application->InvokeHandler(&Sender, [] { throw; });
    return true;
  }
}

// The application class to use instead of QApplication: the same object, with every
// event delivered behind the platform's exception boundary. Made before anything of the
// platform, it is the one the platform uses; the platform never deletes it.
class QUARVEL_EXPORT TQtApplication : public QApplication {
 public:
  TQtApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* Event) override;
};

}  // namespace vcl
