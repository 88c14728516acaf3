// The two wire formats of an entry, and the reading back of the native one (the spool
// keeps entries in it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "JournalEntry.h"
#include "vcl/core/Export.h"

namespace vmJournal {

// The journal's native protocol: one KEY=value line per field; a value holding a line
// break is written as KEY, a line break, its length as 64-bit little-endian and the
// bytes, then a line break. Fields with empty names are left out.
QUARVEL_EXPORT std::string FormatNative(const TJournalEntry& Entry);
// The reverse; nullopt for bytes that are not a well-formed entry.
QUARVEL_EXPORT std::optional<TJournalEntry> ParseNative(std::string_view Bytes);

// The SD-ID of the structured data: a name at the private enterprise number that RFC
// 5612 reserves for documentation and examples, until one is assigned.
inline constexpr std::string_view SdId = "quarvel@32473";

// RFC 5424: <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID [SD] BOM MSG, with PRI from
// PRIORITY and SYSLOG_FACILITY, the QUARVEL_ fields as SD-PARAMs named without their
// prefix (", \ and ] escaped), and the message after a UTF-8 byte order mark.
QUARVEL_EXPORT std::string FormatSyslog(const TJournalEntry& Entry, const std::string& HostName);

}  // namespace vmJournal
