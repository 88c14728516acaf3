// The frames of crash records in a text: a text or HTML log, or a system-log entry's
// stack as journalctl or a relay's file shows it. Each record names its frames
// "#3 app+0x1be10", one a line, followed by one line per module "app (build-id 4f2a...)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace symbolize {

struct TFrame {
  std::size_t End = 0;  // just past the offset's last digit, where a name may be inserted
  std::string Module;
  std::uint64_t Offset = 0;
  std::string BuildId;  // that of the frame's record; empty when the record names none
};

// The frames of every record, in the order they stand. A line begins after a line feed,
// after "\n" as JSON writes one, after "#012" as rsyslog escapes one, or after a quote
// that opens a value.
std::vector<TFrame> FindFrames(std::string_view Text);

}  // namespace symbolize
