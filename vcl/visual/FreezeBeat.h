// The beats of the freeze watchdog (vcl/core/Freeze.h) from Qt's loop on the main thread.
#pragma once

namespace vcl::qt {

// Makes a timer of the application's QApplication the watchdog's beat; called when the
// platform takes a QApplication in (its own or the application's).
void InstallFreezeBeat();

}  // namespace vcl::qt
