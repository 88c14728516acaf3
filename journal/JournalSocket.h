// Sending one datagram to a local socket without waiting longer than asked.
#pragma once

#include <string>
#include <string_view>

#include "vcl/core/Export.h"

namespace vmJournal {

enum class TSendResult {
  Sent,      // the socket accepted it: from here on it is the log engine's
  Missing,   // no socket, no one reading it, or a socket of another kind
  Full,      // its queue stayed full for the whole wait
  Refused,   // too large, or another error: it will not be accepted as it is
};

// Non-blocking: a full queue is waited on for at most WaitMs milliseconds.
QUARVEL_EXPORT TSendResult SendDatagram(const std::string& Path, std::string_view Bytes, int WaitMs);

// True when Path names a socket.
QUARVEL_EXPORT bool IsSocket(const std::string& Path);

}  // namespace vmJournal
