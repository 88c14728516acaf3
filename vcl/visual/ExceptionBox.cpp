// The exception display: the message box, which also says how many exceptions wait
// behind it, and lets the user dismiss those or mute repeats of this one. Either way they
// are recorded; only their boxes are skipped.
#include <QPushButton>
#include <QTimer>

#include "vcl/core/Application.h"
#include "vcl/core/Windows.h"
#include "vcl/visual/QtAdoption.h"
#include "vcl/visual/QtSupport.h"

namespace vcl::qt {

namespace {

constexpr int CountPollMs = 100;

QString WaitingText(std::size_t Count) {
  if (Count == 0) return {};
  if (Count == 1) return QStringLiteral("1 more exception is waiting: OK shows it.");
  return QStringLiteral("%1 more exceptions are waiting: OK shows the next one.").arg(Count);
}

}  // namespace

void ShowExceptionBox(Exception& E) {
  const std::string Message = E.Message();
  // The whole record where the dispatcher gave it; the message otherwise.
  TApplication::TDetailsText Whole = Application->ShownDetails();
  if (!Whole) Whole = [Message] { return Message; };
  RunMessageBox(Message, Application->Title(), MB_OK | MB_ICONSTOP, [](QMessageBox& Box) {
    QPushButton* Dismiss = Box.addButton(QStringLiteral("&Dismiss All"), QMessageBox::ActionRole);
    Dismiss->setObjectName(QStringLiteral("dismissAll"));
    Dismiss->setToolTip(QStringLiteral("Record the waiting exceptions without showing them"));
    QObject::connect(Dismiss, &QPushButton::clicked, [] { Application->DismissWaiting(); });
    QPushButton* Mute = Box.addButton(QStringLiteral("Don't &Show Again"), QMessageBox::ActionRole);
    Mute->setObjectName(QStringLiteral("muteRepeats"));
    Mute->setToolTip(QStringLiteral("Record this exception's repeats from now on without showing them"));
    QObject::connect(Mute, &QPushButton::clicked, [] { Application->MuteShownException(); });
    // The count follows the queue while the box waits; the timer goes with the box.
    auto Update = [&Box, Dismiss] {
      const std::size_t Count = Application->WaitingCount();
      if (const QString Text = WaitingText(Count); Box.informativeText() != Text) Box.setInformativeText(Text);
      Dismiss->setVisible(Count > 0);
    };
    Update();
    auto* Poll = new QTimer(&Box);
    QObject::connect(Poll, &QTimer::timeout, &Box, Update);
    Poll->start(CountPollMs);
  }, std::move(Whole));
  // An exception from an event that comes back by itself (a paint) would bring its box
  // back after every answer: shown once, its repeats from the same object are recorded
  // without a box from now on.
  if (auto* From = dynamic_cast<const TQtSender*>(Application->HandledSender()); From && From->Recurs())
    Application->MuteShownException();
}

}  // namespace vcl::qt
