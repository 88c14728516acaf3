// The process's end with nothing lost. When it is asked to end while a box waits or
// exceptions wait for the main thread (SIGTERM, SIGHUP, SIGINT, exit() from inside a
// loop as Qt calls it when the display goes away, std::terminate), every exception
// already raised is handled, without display, before the process ends the way it would
// have. SIGKILL and power loss remain out of reach.
#pragma once

#include <functional>

#include "vcl/core/Export.h"

namespace vcl {

// Installs, once: a handler for each of SIGTERM, SIGHUP and SIGINT whose action is still
// the default (an application's own handler is left alone), and a handler at exit. While
// nothing waits, such a signal ends the process at once, as it would without us; a
// second one always does. Otherwise the main thread handles what waits and then ends the
// process with the signal; if it makes no progress for EndingGraceSeconds, the signal
// ends the process anyway.
QUARVEL_EXPORT void InstallEndingHandlers();
inline constexpr int EndingGraceSeconds = 10;

// The main thread handled one more exception while ending: the grace starts again.
QUARVEL_EXPORT void NoteEndingProgress() noexcept;
// How many the main thread handled so far, for whoever waits on it.
QUARVEL_EXPORT unsigned long EndingProgress() noexcept;

// Ends the process with Signal's default action (terminates, or dumps core).
[[noreturn]] QUARVEL_EXPORT void EndWithSignal(int Signal) noexcept;

// A dispatch whose display waits for the user, while it waits: should the process end
// without the display ever returning (exit() from inside its loop, std::terminate), the
// platform runs Finish, once, which records what the dispatch would have recorded after
// the display. Main thread only; one lives on the stack around the display.
class QUARVEL_EXPORT TDisplayWait {
 public:
  explicit TDisplayWait(std::function<void()> Finish);
  ~TDisplayWait();
  TDisplayWait(const TDisplayWait&) = delete;
  TDisplayWait& operator=(const TDisplayWait&) = delete;
  // Finish ran: the dispatch must not record again.
  bool Finished() const noexcept { return FFinished; }

 private:
  friend void FinishWaitingDisplays() noexcept;
  std::function<void()> FFinish;
  bool FFinished = false;
};

// Runs the Finish of every display that waits, the oldest first.
QUARVEL_EXPORT void FinishWaitingDisplays() noexcept;

}  // namespace vcl
