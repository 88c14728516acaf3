// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): a handler on an alternate
// stack that describes the crash and hands it to its writers, then lets the signal's
// previous action (by default: end the process, with a core dump where enabled) run.
// Everything here that runs in the handler is async-signal-safe.
#pragma once

#include <cstddef>

#include "vcl/core/Export.h"

namespace vcl {

// The most frames a crash carries: the innermost 16 and the outermost 32.
inline constexpr int MaxCrashFrames = 48;

struct TCrash {
  int Signal = 0;
  const char* SignalName = "";  // "SIGSEGV"
  char Message[160] = {};       // "Segmentation fault at address 0x0000000000000000"
  // The crashed thread's stack, innermost first: the instruction that crashed, then each
  // caller's call instruction (its return address minus one), so that addr2line or a
  // debugger names the line of the call.
  void* const* Frames = nullptr;
  int FrameCount = 0;
  // A deeper stack (a stack overflow) keeps its innermost and outermost frames: the
  // first LeftOutAfter frames, then FramesLeftOut frames left out, then the rest.
  int FramesLeftOut = 0;
  int LeftOutAfter = 0;
};

// A frame's number in a record: its depth on the crashed stack, counting those left out.
inline int CrashFrameNumber(const TCrash& Crash, int Index) noexcept {
  return Crash.FramesLeftOut && Index >= Crash.LeftOutAfter ? Index + Crash.FramesLeftOut : Index;
}

// Called in the signal handler: no allocation, no lock, async-signal-safe calls only.
using TCrashWriter = void (*)(const TCrash& Crash) noexcept;

// The first writer, called before any added one (the log file's record comes first).
QUARVEL_EXPORT void SetCrashWriter(TCrashWriter Writer) noexcept;
// Further writers, called after the first in the order of their slots (one added takes the
// first free slot); at most MaxCrashWriters.
// Adding one that is there already keeps one; false when no slot is free.
inline constexpr int MaxCrashWriters = 4;
QUARVEL_EXPORT bool AddCrashWriter(TCrashWriter Writer) noexcept;
QUARVEL_EXPORT void RemoveCrashWriter(TCrashWriter Writer) noexcept;
// The names of the signals the handlers take ("SIGSEGV", ...), for writers that prepare
// something per signal.
QUARVEL_EXPORT int CrashSignalCount() noexcept;
QUARVEL_EXPORT const char* CrashSignalName(int Index) noexcept;
// Installs or removes the handlers; installing also gives the calling thread its
// alternate stack. Removing restores the actions that were there before.
// A handler of the application's that was there before runs first when its signal comes:
// a fault it mends (or jumps away from) is not recorded; one that comes again after it
// returned, or that it gives the default action or aborts on, is.
QUARVEL_EXPORT void InstallCrashHandlers(bool On);
QUARVEL_EXPORT bool CrashHandlersInstalled() noexcept;
// Gives the calling thread an alternate signal stack (kept until it ends), so that its
// stack overflow is recorded too, whether crash recording is on yet or is switched on
// later; the platform's threads (TThread, GuardThread) call it when they start.
QUARVEL_EXPORT void PrepareThreadForCrashes() noexcept;

// The stack of the thread that a signal interrupted, taken in its handler as a crash's
// frames are (from the interrupted instruction outwards, both ends of a deep stack):
// Frames has room for MaxCrashFrames and is where Into.Frames points after. Call
// PrepareSignalFrames first, outside any handler: the unwinder reads its tables on first
// use, which must not happen in a handler.
QUARVEL_EXPORT void TakeSignalFrames(TCrash& Into, const void* Context, void** Frames) noexcept;
QUARVEL_EXPORT void PrepareSignalFrames() noexcept;

// The terminate handler recorded the exception that ends the process: the SIGABRT of
// the abort that follows is not recorded a second time.
QUARVEL_EXPORT void NoteRecordedTermination() noexcept;

// Async-signal-safe text helpers for writers: each appends to Out (capacity Size, kept
// zero-terminated) and returns the new length.
QUARVEL_EXPORT std::size_t AppendText(char* Out, std::size_t Length, std::size_t Size, const char* Text) noexcept;
QUARVEL_EXPORT std::size_t AppendHex(char* Out, std::size_t Length, std::size_t Size, unsigned long Value,
                                     int Digits) noexcept;
QUARVEL_EXPORT std::size_t AppendDecimal(char* Out, std::size_t Length, std::size_t Size, unsigned long Value,
                                         int Digits = 0) noexcept;

}  // namespace vcl
