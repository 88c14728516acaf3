// The crash entry: one datagram that a crash signal's handler sends to a journal
// recorder's socket with async-signal-safe calls only. The socket, its address and the
// entry's fixed fields, formatted in the recorder's protocol, are prepared beforehand;
// the handler fills in the time, the signal, the description, the thread and the frames.
#pragma once

#include <string>

#include "JournalEntry.h"
#include "hub/ExceptRecord.h"
#include "vcl/core/Crash.h"
#include "vcl/core/Export.h"

namespace vmJournal {

// What a crash entry is prepared from.
struct TCrashPlan {
  bool Native = false;     // the journal's native protocol, else RFC 5424
  std::string SocketPath;  // where the datagram goes
  std::string HostName;    // RFC 5424's HOSTNAME
  TEntrySource Source;     // identifier and version; its Stack is not read
  VmExcept::TFieldSelection Selection;
  std::string UserName, Application, UserRemark;
  bool Stack = false;  // the crashed thread's frames, as module and offset, in QUARVEL_STACK
};

// The preparations of this many recorders at once; one more is not prepared.
inline constexpr int MaxCrashEntries = 4;
// The bound of one crash datagram; a preparation whose fixed part leaves too little
// room for what the handler adds is not made.
inline constexpr std::size_t MaxCrashDatagram = 65536;

// Prepares (or replaces) the entry of Owner, and adds the crash writer; main thread only.
// False when it could not be prepared (no free slot, no socket, too large).
QUARVEL_EXPORT bool PrepareCrashEntry(const void* Owner, const TCrashPlan& Plan);
// Drops the entry of Owner; the writer goes with the last one.
QUARVEL_EXPORT void ClearCrashEntry(const void* Owner);
QUARVEL_EXPORT bool CrashEntryPrepared(const void* Owner);

// The writer for the signal handler: sends every prepared entry, once each, without
// waiting (a full or missing socket loses it; the log file's record is written before).
QUARVEL_EXPORT void WriteCrashEntries(const vcl::TCrash& Crash) noexcept;

}  // namespace vmJournal
