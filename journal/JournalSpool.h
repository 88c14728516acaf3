// The spool: entries the local socket did not take, kept in a small file until a later
// recording or start sends them, oldest first.
#pragma once

#include <functional>
#include <string>

#include "JournalEntry.h"
#include "vcl/core/Export.h"

namespace vmJournal {

// What one spool file holds at most; an entry that would pass it is dropped.
inline constexpr long SpoolLimit = 1L << 20;

// The spool is a file of this process's user that neither group nor others may write,
// opened without following a link or blocking; anything else at its name (a link, a
// pipe, another user's file) is left alone: not read, not sent, not written.

// Appends one entry; false when it was dropped because the spool is full. Errors of
// the file itself, and something else at its name, are exceptions.
QUARVEL_EXPORT bool SpoolAppend(const std::string& Path, const TJournalEntry& Entry);

// Sends the spooled entries through Send in order until one is not taken, then keeps
// only those not sent (the file goes once empty). Returns how many were sent. Another
// process flushing the same spool meanwhile: this one leaves it to that one.
QUARVEL_EXPORT int SpoolFlush(const std::string& Path, const std::function<bool(const TJournalEntry&)>& Send);

// The folder a spool goes to for a log in Folder (with its trailing slash): Folder when
// it is this user's own and nobody else may create names in it; else the user's state
// folder ($XDG_STATE_HOME/quarvel/, by default ~/.local/state/quarvel/), made for it.
QUARVEL_EXPORT std::string SpoolFolder(const std::string& Folder);

// The entries spooled now, for inspection.
QUARVEL_EXPORT int SpoolCount(const std::string& Path);

}  // namespace vmJournal
