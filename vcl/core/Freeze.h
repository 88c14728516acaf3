// Freezes: the main thread's event loop that stops turning. A watchdog thread notices
// when the loop has not turned for the threshold, takes the main thread's stack at that
// moment (a signal whose handler walks it, as a crash handler does) and records it
// through the application's record-only path; when the loop turns again, one more record
// says after how long. Off by default (Application->SetFreezeDetection).
#pragma once

#include <string>

#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"

namespace vcl {

// The sender's class name of both records.
inline constexpr const char* FreezeClassName = "Freeze";

// "The application has not responded for N s", then the main thread's frames one a line
// as a crash record carries them ("#3 app+0x1a2b"); Frames() holds those lines alone.
class QUARVEL_EXPORT EFreeze : public Exception {
 public:
  EFreeze(std::string Message, std::string Frames) : Exception(std::move(Message)), FFrames(std::move(Frames)) {}
  const std::string& Frames() const noexcept { return FFrames; }
  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  std::string FFrames;
};

// "Responding again after N.N s".
class QUARVEL_EXPORT EFreezeEnded : public Exception {
 public:
  using Exception::Exception;
  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();
};

// Starts (Seconds > 0) or stops (0) the watchdog; main thread only. Nothing is counted
// before the loop's first turn, nor while the process is stopped or the machine sleeps.
QUARVEL_EXPORT void SetFreezeDetection(int Seconds);
QUARVEL_EXPORT int FreezeDetection() noexcept;

// The main thread's loop turned. The visual half calls it from a timer of the main
// thread's loop (which a modal box's loop runs too); a program with a loop of its own
// calls it from there, at least every FreezeBeatMs(). Ignored off the main thread.
QUARVEL_EXPORT void FreezeHeartbeat() noexcept;
// The loop ended on purpose (it quit): the watchdog counts nothing until it turns again.
QUARVEL_EXPORT void FreezeLoopEnded() noexcept;
// How often the loop should beat for the threshold set now; 0 while off.
QUARVEL_EXPORT int FreezeBeatMs() noexcept;

// Where the beats come from: called on the main thread with the interval whenever
// detection is switched on or changes, and with 0 when it is switched off. The visual
// half installs a timer of Qt's loop.
using TFreezeBeatSource = void (*)(int IntervalMs);
QUARVEL_EXPORT void SetFreezeBeatSource(TFreezeBeatSource Source);

// The signal that asks the main thread for its stack while detection is on; 0 when none
// was free (the records then carry no frames).
QUARVEL_EXPORT int FreezeSampleSignal() noexcept;

}  // namespace vcl
