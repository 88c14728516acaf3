// One structured entry of the system log: named fields in a fixed order, built from the
// exception a hub holds. Both wire formats and the spool are written from it.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "hub/ExceptRecord.h"
#include "vcl/core/Export.h"

namespace VmExcept {
class TVelmar;
}
namespace vcl {
class Exception;
}

namespace vmJournal {

struct QUARVEL_EXPORT TJournalEntry {
  // Journal field names: upper-case letters, digits and underscores.
  std::vector<std::pair<std::string, std::string>> Fields;

  // The value of Name, or empty.
  const std::string& Value(const std::string& Name) const;
  void Add(std::string Name, std::string Value) { Fields.emplace_back(std::move(Name), std::move(Value)); }
};

// What an entry carries beside the record's fields.
struct TEntrySource {
  std::string Identifier;  // the application's identifier (SYSLOG_IDENTIFIER)
  std::string Version;     // the executable's version; empty: unknown, not written
  std::string Stack;       // the stack trace, one frame a line; empty: not captured, not written
};

// The bounds of one value: an entry stays below 96 KiB.
inline constexpr std::size_t MaxValueBytes = 8192;
inline constexpr std::size_t MaxStackBytes = 16384;

// The values of one entry, as text.
struct TEntryValues {
  std::array<std::string, VmExcept::FieldCount> Record;  // the record's eight fields
  std::string Message;    // the entry's text (MESSAGE)
  int Priority = 3;       // syslog severity: 3 error
  std::string Timestamp;  // RFC 3339 in UTC
  std::string Pid, Tid;
  std::string Type;   // the exception's C++ type
  std::string Group;  // the grouping key
  std::string Id;     // the entry's own id (QUARVEL_ID); empty: not written
};

// A new entry id: 32 hex digits of 128 random bits, so that a store that receives an
// entry twice (a relay's retry, a spool sent again after a crash) keeps it once.
QUARVEL_EXPORT std::string NewEntryId();

// The entry of Values in the fixed order of fields, the record's fields as Selection
// picks them, each value cut to its bound.
QUARVEL_EXPORT TJournalEntry ComposeEntry(const TEntryValues& Values, const VmExcept::TFieldSelection& Selection,
                                          const TEntrySource& Source);

// The record's selected fields as QUARVEL_DATE ... QUARVEL_REMARK, the message as
// MESSAGE, PRIORITY 3 (error), identifier, process and thread id, the exception's C++
// type, the time, the stack when known, the grouping key QUARVEL_GROUP and a new id
// QUARVEL_ID.
QUARVEL_EXPORT TJournalEntry BuildEntry(const VmExcept::TVelmar& Hub, const VmExcept::TFieldSelection& Selection,
                                        const TEntrySource& Source);

// A stable key for counting occurrences of one fault across runs and machines: a
// 64-bit FNV-1a hash, in 16 hex digits, of the class, the component, the exception's
// type and the top frames of the stack (the first GroupFrames lines), never of the
// message, the time or addresses that change from run to run.
inline constexpr int GroupFrames = 5;
QUARVEL_EXPORT std::string GroupingKey(const std::string& Class, const std::string& Component,
                                       const std::string& Type, const std::string& Stack);

// The key of a freeze's entries (vcl/core/Freeze.h): the class Freeze and the record's
// type alone, so that every freeze counts as one fault and the entry saying the
// application responds again as another, never by the frames or the time in their
// message (offsets change from build to build, as with a crash's entry). Empty for an
// exception that is not a freeze's record.
QUARVEL_EXPORT std::string FreezeGroupingKey(const vcl::Exception* E);

// True when Entry is one that ComposeEntry makes for a recording with Identifier: its
// own fields only, each once, priority 3 and facility 1 (user).
QUARVEL_EXPORT bool IsOwnEntry(const TJournalEntry& Entry, const std::string& Identifier);

// The readable name of the dynamic type of the exception the hub holds; empty without one.
QUARVEL_EXPORT std::string ExceptionTypeName(const VmExcept::TVelmar& Hub);

}  // namespace vmJournal
