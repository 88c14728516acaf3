// The date and time of a crash, written in a signal handler as the platform writes them
// (DateToStr, TimeToStr): the texts are prepared while the process is sound, and the
// handler only reads the clock and fills in digits.
#pragma once

#include <cstddef>
#include <string>

#include "vcl/core/Export.h"

namespace vcl {

class QUARVEL_EXPORT TCrashClock {
 public:
  // Reads the local offset, today's and tomorrow's date text and the time's pattern.
  void Prepare();

  // An instant as the handler reads it: local days since the epoch and the second of
  // that day; plus the UTC reading, for timestamps that are not local.
  struct TNow {
    long Day = 0, Second = 0;
    long UtcSeconds = 0, Micro = 0;
  };
  TNow Now() const noexcept;

  // Each appends to Out (capacity Size) and returns the new length; async-signal-safe.
  // The local date as DateToStr writes it (today and tomorrow; other days ISO 8601).
  std::size_t AppendDate(char* Out, std::size_t Length, std::size_t Size, const TNow& At) const noexcept;
  // The local time as TimeToStr writes it (a pattern without two digits each: ISO 8601).
  std::size_t AppendTime(char* Out, std::size_t Length, std::size_t Size, const TNow& At) const noexcept;
  // RFC 3339 in UTC with microseconds: 2026-12-13T01:02:03.000004Z.
  static std::size_t AppendUtc(char* Out, std::size_t Length, std::size_t Size, const TNow& At) noexcept;
  // The longest prepared text (a date's or the time's pattern): what a record must leave
  // room for.
  std::size_t LongestText() const noexcept;

 private:
  long FUtcOffset = 0;
  long FDay = 0;
  std::string FDayText[2];
  // The time's text for 13:14:15, and where those digits stand; empty: ISO 8601.
  std::string FTimePattern;
  std::size_t FHourAt = 0, FMinuteAt = 0, FSecondAt = 0;
};

}  // namespace vcl
