#include "vcl/visual/FreezeBeat.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "vcl/core/Freeze.h"

namespace vcl::qt {

namespace {

// Lives with the QApplication (its child): gone when the application deletes it, and
// made again for the next one.
QPointer<QTimer> Beat;

void SetBeat(int IntervalMs) {
  if (IntervalMs <= 0) {
    delete Beat.data();
    return;
  }
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return;
  if (!Beat) {
    Beat = new QTimer(App);
    // A timer of the main thread's event dispatcher fires in every loop it runs: the
    // application's, Run()'s and each modal box's.
    QObject::connect(Beat.data(), &QTimer::timeout, [] { FreezeHeartbeat(); });
  }
  Beat->start(IntervalMs);
  // The first beat at the loop's first turn, not an interval later: a freeze that begins
  // at once is counted from there.
  QTimer::singleShot(0, Beat.data(), [] { FreezeHeartbeat(); });
}

}  // namespace

void InstallFreezeBeat() { SetFreezeBeatSource(SetBeat); }

}  // namespace vcl::qt
