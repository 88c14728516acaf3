// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): a handler on an alternate
// stack that describes the crash and hands it to its writers, then lets the signal's
// previous action (by default: end the process, with a core dump where enabled) run.
// Everything here that runs in the handler is async-signal-safe.
#pragma once

#include <cstddef>

#include "vcl/core/Export.h"

namespace vcl {

struct TCrash {
  int Signal = 0;
  const char* SignalName = "";  // "SIGSEGV"
  char Message[160] = {};       // "Segmentation fault at address 0x0000000000000000"
  void* const* Frames = nullptr;  // the crashed thread's stack, innermost first
  int FrameCount = 0;
};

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
QUARVEL_EXPORT void InstallCrashHandlers(bool On);
QUARVEL_EXPORT bool CrashHandlersInstalled() noexcept;
// Gives the calling thread an alternate signal stack while the handlers are installed,
// so that its stack overflow is recorded too; the platform's threads call it.
QUARVEL_EXPORT void PrepareThreadForCrashes();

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
