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

// What a relay takes in one message (rsyslog's maxMessageSize="64k"): an RFC 5424
// datagram is never longer.
inline constexpr std::size_t MaxSyslogBytes = 65536;

// RFC 5424: <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID [SD] BOM MSG, with PRI from
// PRIORITY and SYSLOG_FACILITY, the QUARVEL_ fields as SD-PARAMs named without their
// prefix (", \ and ] escaped), and the message after a UTF-8 byte order mark. Values
// are made valid UTF-8 first, then escaped, then cut to their bound (MaxValueBytes, the
// stack MaxStackBytes) at a character's end; when the whole would pass MaxBytes, the
// longest values and the message are cut further, alike, so that the structured data
// arrives whole with every parameter. A timestamp that is not RFC 3339 is NILVALUE.
QUARVEL_EXPORT std::string FormatSyslog(const TJournalEntry& Entry, const std::string& HostName,
                                        std::size_t MaxBytes = MaxSyslogBytes);

// Value with every byte that does not belong to a well-formed UTF-8 sequence (RFC 3629:
// no overlong forms, no surrogates, nothing past U+10FFFF) replaced by U+FFFD, one for
// each maximal ill-formed part.
QUARVEL_EXPORT std::string ValidUtf8(std::string_view Value);

}  // namespace vmJournal
