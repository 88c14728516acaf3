// A plain Qt Widgets application takes the platform's exception handling in: its own
// QApplication is used as it is, and every exception escaping a slot, an event handler
// or a timer becomes Application->HandleException with a sender that names the Qt
// object that received the event.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/Crash.h"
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
  // The exception escaped an event that comes back by itself, without the user (a
  // paint, a timer's tick, a resize while a window's edge is dragged): once its box was
  // shown, its repeats are recorded without one.
  bool Recurs() const noexcept { return FRecurs; }
  void SetRecurs(bool Value) noexcept { FRecurs = Value; }

 private:
  QPointer<QObject> FObject;
  bool FRecurs = false;
};

// The object to name for an exception that escaped the delivery of an event to
// Receiver. Mostly Receiver itself; where Receiver is Qt's own go-between and Qt lets the
// platform know for whom it acted, that object instead: the QAction a menu triggered
// (Pending, its active action taken before the delivery), the context object of a
// QTimer::singleShot. Main thread only.
QUARVEL_EXPORT QObject* ExceptionSenderFor(QObject* Receiver, QObject* Pending);
// What a delivery to Receiver may trigger on behalf of another object: a menu's active
// action. Null for every other receiver; cheap enough to ask for each event.
QUARVEL_EXPORT QObject* PendingTrigger(QObject* Receiver, const QEvent* Event);

// True for the events that come back to Receiver by themselves (a paint, a resize, a
// timer's tick unless the timer is a single shot): see TQtSender::Recurs.
QUARVEL_EXPORT bool ComesBackBySelf(const QObject* Receiver, const QEvent* Event) noexcept;

// Inside a catch block, on the main thread: an exception that escaped the delivery of
// Event to Receiver is handed over to be handled later, in the event loop, when Event is
// a paint (a box must not open inside Qt's paint pass). True when it was.
QUARVEL_EXPORT bool DeferQtException(QObject* Receiver, const QEvent* Event);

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
// Given the event, a menu's triggered action is named instead of the menu:
//     return vcl::NotifyGuarded(R, E, [&] { return QApplication::notify(R, E); });
template <class F>
bool NotifyGuarded(QObject* Receiver, const QEvent* Event, F&& Deliver) {
  // A menu hides (and forgets its active action) before the action's slots run.
  QPointer<QObject> Pending(PendingTrigger(Receiver, Event));
  try {
    return std::forward<F>(Deliver)();
  } catch (...) {
    if (!IsMainThread()) {
      HandQtExceptionToMainThread(Receiver);
      return true;
    }
    if (DeferQtException(Receiver, Event)) return true;
    // Still inside the catch block: the handling below rethrows the exception in flight,
    // so the hub sees the very object (and the stack captured where it was thrown).
    TQtSender Sender(ExceptionSenderFor(Receiver, Pending.data()));
    Sender.SetRecurs(ComesBackBySelf(Receiver, Event));
    Application->InvokeHandler(&Sender, [] { throw; });
    return true;
  }
}

template <class F>
bool NotifyGuarded(QObject* Receiver, F&& Deliver) {
  return NotifyGuarded(Receiver, nullptr, std::forward<F>(Deliver));
}

// A task for a thread of Qt's (QtConcurrent::run, QThreadPool::start, QThread::create, or
// called at once from a QThread's run()) under the guard: an exception escaping Body is
// handed to the main thread and goes through the hub there in its turn, as a TThread's
// does, and the task ends normally (its future finishes, its thread goes on or ends
// cleanly). The record names Context (its class and objectName when the guard was
// made), or without one the QThread the task ran on. Body takes no arguments; a Body
// that returns a value gives std::optional of it, empty when it failed.
//   QtConcurrent::run(vcl::GuardQt([=] { Export(Path); }));
//   void run() override { vcl::GuardQt(this, [this] { Work(); })(); }
template <class F>
auto GuardQt(QObject* Context, F Body) {
  using R = std::invoke_result_t<F&>;
  std::shared_ptr<TQtSender> Named = Context ? std::make_shared<TQtSender>(Context) : nullptr;
  return [Named = std::move(Named), Body = std::move(Body)]() mutable {
    PrepareThreadForCrashes();
    try {
      if constexpr (std::is_void_v<R>)
        Body();
      else
        return std::optional<R>(Body());
    } catch (...) {
      HandToMainThread(std::current_exception(),
                       Named ? std::shared_ptr<TObject>(Named) : std::make_shared<TQtSender>(QThread::currentThread()));
    }
    if constexpr (!std::is_void_v<R>) return std::optional<R>();
  };
}

template <class F>
auto GuardQt(F Body) {
  return GuardQt(nullptr, std::move(Body));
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
