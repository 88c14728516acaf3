#include "vcl/visual/QtAdoption.h"

#include <QMetaObject>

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

TQtApplication::TQtApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  // The platform takes this application in at once (its wake-ups for exceptions handed
  // over by workers join this loop), and exceptions are shown in the modal box.
  Application->Initialize();
}

bool TQtApplication::notify(QObject* Receiver, QEvent* Event) {
  return NotifyGuarded(Receiver, [&] { return QApplication::notify(Receiver, Event); });
}

}  // namespace vcl
