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

// Appends one entry; false when it was dropped because the spool is full. Errors of
// the file itself are exceptions.
QUARVEL_EXPORT bool SpoolAppend(const std::string& Path, const TJournalEntry& Entry);

// Sends the spooled entries through Send in order until one is not taken, then keeps
// only those not sent (the file goes once empty). Returns how many were sent. Another
// process flushing the same spool meanwhile: this one leaves it to that one.
QUARVEL_EXPORT int SpoolFlush(const std::string& Path, const std::function<bool(const TJournalEntry&)>& Send);

// The entries spooled now, for inspection.
QUARVEL_EXPORT int SpoolCount(const std::string& Path);

}  // namespace vmJournal
