// The spool: entries the local socket did not take, kept in a small file until a later
// recording or start sends them, oldest first.
#pragma once

#include <functional>
#include <string>

#include "JournalEntry.h"
#include "vcl/core/Export.h"

namespace vmJournal {

// What one spool file holds at most, its delivered part included; an entry that would
// pass it is dropped.
inline constexpr long SpoolLimit = 1L << 20;

// The spool is a file of this process's user that neither group nor others may write,
// opened without following a link or blocking; anything else at its name (a link, a
// pipe, another user's file) is left alone: not read, not sent, not written.
//
// Each record carries a mark, its length and a checksum, so that a damaged record (a
// crash in the middle of a write, a changed byte) is skipped and the records after it
// are found again. A header keeps where the undelivered records begin: a flush reads
// only what it sends, and rewrites nothing but that header. A spool left by an earlier
// version (length-prefixed records without a header) is read and converted.
//
// Appends from several processes and threads go one after the other under a lock held
// only for the write; a flush holds a lock of its own while it sends, so appends never
// wait for one.

// Appends one entry; false when it was dropped because the spool is full (or, which
// takes a process stopped while it holds the lock, the lock was not had within a
// second). Errors of the file itself, and something else at its name, are exceptions.
QUARVEL_EXPORT bool SpoolAppend(const std::string& Path, const TJournalEntry& Entry);

struct TSpoolFlush {
  int Sent = 0;        // entries that Send took
  int Damaged = 0;     // stretches that were no whole, readable record: skipped
  bool Empty = false;  // nothing is left to send (or there was no spool)
};

// Sends the spooled entries through Send in order until one is not taken, and notes
// how far it came (the file goes once all are sent). Another process or thread
// flushing the same spool meanwhile: this one leaves it to that one (not Empty).
QUARVEL_EXPORT TSpoolFlush SpoolFlush(const std::string& Path, const std::function<bool(const TJournalEntry&)>& Send);

// The folder a spool goes to for a log in Folder (with its trailing slash): Folder when
// it is this user's own and nobody else may create names in it; else the user's state
// folder ($XDG_STATE_HOME/quarvel/, by default ~/.local/state/quarvel/), made for it.
QUARVEL_EXPORT std::string SpoolFolder(const std::string& Folder);

// The entries spooled and not yet sent, for inspection: reads the whole file.
QUARVEL_EXPORT int SpoolCount(const std::string& Path);

}  // namespace vmJournal
