#include "vcl/visual/QtAdoption.h"

#include <QException>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "vcl/core/Carried.h"
#include "vcl/core/Stacks.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

TQtSender::TQtSender(QObject* Object)
    : TStandInSender(Object ? Object->metaObject()->className() : "", Object ? qt::Std(Object->objectName()) : "",
                     typeid(TQtSender)),
      FObject(Object) {}

TQtSender::~TQtSender() = default;

void HandQtExceptionToMainThread(QObject* Receiver) {
  // Class and name are read here, in the object's own thread, while it surely exists.
  HandToMainThread(std::current_exception(), std::make_shared<TQtSender>(Receiver));
}

namespace {

// QtConcurrent hands on an exception that is not a QException in a QUnhandledException,
// whose what() is "std::exception": the one it carries is the one to record.
std::exception_ptr QtCarried(const std::exception_ptr& P) {
  try {
    std::rethrow_exception(P);
  } catch (const QUnhandledException& Wrapper) {
    return Wrapper.exception();
  } catch (...) {
  }
  return nullptr;
}

// The thread Qt adopts when asked about one it did not start (a std::thread) stands for
// no object of the application's: such a record keeps saying std::terminate.
bool Adopted(QThread* Thread) { return std::strstr(typeid(*Thread).name(), "QAdoptedThread") != nullptr; }

std::shared_ptr<TObject> QtThreadStandIn() {
  if (!QCoreApplication::instance()) return nullptr;
  QThread* Thread = QThread::currentThread();
  if (!Thread || Adopted(Thread)) return nullptr;
  return std::make_shared<TQtSender>(Thread);
}

// The objects an application's context object can be: its widgets, the objects under
// them, and those under the application object.
bool IsApplicationObject(std::uintptr_t Word, const QObject*& Found) {
  auto Matches = [&](const QObject* O) {
    if (reinterpret_cast<std::uintptr_t>(O) != Word) return false;
    Found = O;
    return true;
  };
  const QWidgetList Widgets = QApplication::allWidgets();
  for (const QWidget* W : Widgets)
    if (Matches(W)) return true;
  for (const QWidget* W : Widgets)
    for (const QObject* O : W->children())
      if (!O->isWidgetType() && Matches(O)) return true;
  if (QCoreApplication* App = QCoreApplication::instance())
    for (const QObject* O : App->findChildren<QObject*>())
      if (Matches(O)) return true;
  return false;
}

// QTimer::singleShot(ms, context, functor) fires through a timer object of Qt's own,
// which keeps the context in its private members (Qt 6 gives no way to ask). The words
// right after its QObject part are compared with the application's objects and never
// followed, so only an object that exists can be named; none found: the timer itself.
QObject* SingleShotContext(QObject* Timer) {
  if (std::strcmp(Timer->metaObject()->className(), "QSingleShotTimer") != 0) return nullptr;
  // The timer's id and flag, its guarded pointer to the context, its call: four words.
  constexpr std::size_t Words = 4;
  std::uintptr_t Seen[Words];
  std::memcpy(Seen, reinterpret_cast<const char*>(Timer) + sizeof(QObject), sizeof Seen);
  for (std::uintptr_t Word : Seen) {
    const QObject* Found = nullptr;
    if (Word && Word != reinterpret_cast<std::uintptr_t>(Timer) && IsApplicationObject(Word, Found))
      return const_cast<QObject*>(Found);
  }
  return nullptr;
}

}  // namespace

QObject* PendingTrigger(QObject* Receiver, const QEvent* Event) {
  if (!Receiver || !Receiver->isWidgetType()) return nullptr;
  if (Event && Event->type() != QEvent::MouseButtonRelease && Event->type() != QEvent::KeyPress) return nullptr;
  if (auto* Menu = qobject_cast<QMenu*>(Receiver)) return Menu->activeAction();
  if (auto* Bar = qobject_cast<QMenuBar*>(Receiver)) return Bar->activeAction();
  return nullptr;
}

QObject* ExceptionSenderFor(QObject* Receiver, QObject* Pending) {
  if (Pending) return Pending;
  if (!Receiver) return nullptr;
  if (QObject* Context = SingleShotContext(Receiver)) return Context;
  return Receiver;
}

bool ComesBackBySelf(const QObject* Receiver, const QEvent* Event) noexcept {
  if (!Event || !Receiver) return false;
  switch (Event->type()) {
    case QEvent::Paint:
    case QEvent::Resize:
      return true;
    // A single shot fires again only when the application asks: each time is news.
    case QEvent::Timer: {
      if (std::strcmp(Receiver->metaObject()->className(), "QSingleShotTimer") == 0) return false;
      const auto* Timer = qobject_cast<const QTimer*>(Receiver);
      return !Timer || !Timer->isSingleShot();
    }
    default:
      return false;
  }
}

bool DeferQtException(QObject* Receiver, const QEvent* Event) {
  if (!Event || Event->type() != QEvent::Paint) return false;
  // Qt finishes its paint pass once this delivery returns; the exception waits its turn
  // in the loop, where the box's own loop paints normally.
  auto Sender = std::make_shared<TQtSender>(Receiver);
  Sender->SetRecurs(true);
  HandToMainThread(std::current_exception(), std::move(Sender));
  return true;
}

namespace qt {
void InstallAdoptionHooks() {
  SetExceptionCarrier(QtCarried);
  SetThreadStandIn(QtThreadStandIn);
}
}  // namespace qt

TQtApplication::TQtApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  // The platform takes this application in at once (its wake-ups for exceptions handed
  // over by workers join this loop), and exceptions are shown in the modal box.
  Application->Initialize();
  // An installed application's folder is not the user's to write: a log named without a
  // folder goes to the user's state folder, named after the application as it is then.
  Application->SetStateFolderName([] {
    const QCoreApplication* App = QCoreApplication::instance();
    return App ? qt::Std(QCoreApplication::applicationName()) : std::string();
  });
}

bool TQtApplication::notify(QObject* Receiver, QEvent* Event) {
  return NotifyGuarded(Receiver, Event, [&] { return QApplication::notify(Receiver, Event); });
}

}  // namespace vcl
