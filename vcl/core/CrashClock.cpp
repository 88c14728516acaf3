/*
 * Prepare, run while the process is sound, stores the local UTC offset, the local day number of
 * that moment, the platform's date text for that day and the next, and a sample time text with the
 * positions of its hour, minute and second digits. In the handler, Now reads the real-time clock
 * and splits it into a local day and second with that stored offset. AppendDate and AppendTime
 * then copy prepared text or patch digits into a copy of the pattern, falling back to ISO 8601
 * digits from IsoDate and IsoTime. The offset is read only in Prepare, so a later change of the
 * local offset is not seen.
 */
#include "vcl/core/CrashClock.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "vcl/core/Crash.h"
#include "vcl/core/SysUtils.h"

namespace vcl {

namespace {

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void CivilDate(long Days, long& Y, long& M, long& D) noexcept {
  Days += 719468;
  const long Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const long Doe = Days - Era * 146097;
  const long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const long Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y = Yoe + Era * 400 + (M <= 2 ? 1 : 0);
}

// Floors rather than truncating toward zero, so a second before the epoch lands on day -1:
// DayOf(-1) is (-1 - 86399) / 86400 = -1, DayOf(86399) is 0 and DayOf(86400) is 1.
long DayOf(long Seconds) noexcept { return Seconds >= 0 ? Seconds / 86400 : (Seconds - 86399) / 86400; }

// Year, month and day padded to 4, 2 and 2 digits and joined by dashes, so day 0 writes
// 1970-01-01.
std::size_t IsoDate(char* Out, std::size_t N, std::size_t Size, long Day) noexcept {
  long Y, M, D;
  CivilDate(Day, Y, M, D);
  N = vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(Y), 4);
  N = vcl::AppendText(Out, N, Size, "-");
  N = vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(M), 2);
  N = vcl::AppendText(Out, N, Size, "-");
  return vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(D), 2);
}

// Second is a second of the day, 0 to 86399: 3725 writes 01:02:05.
std::size_t IsoTime(char* Out, std::size_t N, std::size_t Size, long Second) noexcept {
  N = vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(Second / 3600), 2);
  N = vcl::AppendText(Out, N, Size, ":");
  N = vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(Second / 60 % 60), 2);
  N = vcl::AppendText(Out, N, Size, ":");
  return vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(Second % 60), 2);
}

}  // namespace

void TCrashClock::Prepare() {
  // The clock as the handler will read it: seconds since the epoch, shifted by the
  // local offset of now.
  const time_t Now = ::time(nullptr);
  struct tm LocalNow {};
  ::localtime_r(&Now, &LocalNow);
  // tm_gmtoff is seconds east of UTC, so adding it to a UTC reading gives local seconds; Now uses
  // the same sum, which keeps its Day comparable with FDay.
  FUtcOffset = LocalNow.tm_gmtoff;
  FDay = DayOf(static_cast<long>(Now) + FUtcOffset);
  const vcl::TDateTime Today = vcl::Date();
  FDayText[0] = vcl::DateToStr(Today);
  // Tomorrow's text is kept too, so a crash just after the next midnight still gets the platform's
  // format.
  FDayText[1] = vcl::DateToStr(Today + 1);
  // 13:14:15 as the platform writes it shows where each part of a time goes; a format
  // that does not write them as two digits each gets ISO 8601.
  FTimePattern = vcl::TimeToStr((13 * 3600 + 14 * 60 + 15) / 86400.0);
  FHourAt = FTimePattern.find("13");
  FMinuteAt = FTimePattern.find("14");
  FSecondAt = FTimePattern.find("15");
  if (FHourAt == std::string::npos || FMinuteAt == std::string::npos || FSecondAt == std::string::npos)
    FTimePattern.clear();
}

TCrashClock::TNow TCrashClock::Now() const noexcept {
  timespec T{};
  ::clock_gettime(CLOCK_REALTIME, &T);
  TNow At;
  At.UtcSeconds = static_cast<long>(T.tv_sec);
  // Microseconds are truncated from nanoseconds; Second is never negative because DayOf floors:
  // local seconds -1 give Day -1 and Second 86399.
  At.Micro = T.tv_nsec / 1000;
  const long Local = At.UtcSeconds + FUtcOffset;
  At.Day = DayOf(Local);
  At.Second = Local - At.Day * 86400;
  return At;
}

std::size_t TCrashClock::AppendDate(char* Out, std::size_t Length, std::size_t Size, const TNow& At) const noexcept {
  // At.Day - FDay is 0 or 1 here and indexes FDayText; any other day, such as two days after
  // Prepare, is written as ISO 8601.
  if (At.Day == FDay || At.Day == FDay + 1) return vcl::AppendText(Out, Length, Size, FDayText[At.Day - FDay].c_str());
  return IsoDate(Out, Length, Size, At.Day);
}

std::size_t TCrashClock::AppendTime(char* Out, std::size_t Length, std::size_t Size, const TNow& At) const noexcept {
  if (FTimePattern.empty()) return IsoTime(Out, Length, Size, At.Second);
  // The pattern is copied onto the stack and only the copy's digits are overwritten, so the
  // prepared string stays intact; a pattern of 128 characters or more is cut to 127.
  char T[128];
  const std::size_t N = FTimePattern.size() < sizeof T ? FTimePattern.size() : sizeof T - 1;
  std::memcpy(T, FTimePattern.data(), N);
  T[N] = '\0';
  // Writes a value as two digits at Pos only when both fit in the copied text: at 09:05:07 with
  // the hour at position 0, T gets '0' and '9' there.
  auto Put = [&](std::size_t Pos, long V) {
    if (Pos + 1 < N) T[Pos] = static_cast<char>('0' + V / 10), T[Pos + 1] = static_cast<char>('0' + V % 10);
  };
  Put(FHourAt, At.Second / 3600), Put(FMinuteAt, At.Second / 60 % 60), Put(FSecondAt, At.Second % 60);
  return vcl::AppendText(Out, Length, Size, T);
}

// Uses UtcSeconds directly, not the local offset: UtcSeconds 0 with Micro 4 writes
// 1970-01-01T00:00:00.000004Z.
std::size_t TCrashClock::AppendUtc(char* Out, std::size_t Length, std::size_t Size, const TNow& At) noexcept {
  const long Day = DayOf(At.UtcSeconds);
  std::size_t N = IsoDate(Out, Length, Size, Day);
  N = vcl::AppendText(Out, N, Size, "T");
  N = IsoTime(Out, N, Size, At.UtcSeconds - Day * 86400);
  N = vcl::AppendText(Out, N, Size, ".");
  N = vcl::AppendDecimal(Out, N, Size, static_cast<unsigned long>(At.Micro), 6);
  return vcl::AppendText(Out, N, Size, "Z");
}

// AppendTime's output has its pattern's length, since digits are replaced in place.
std::size_t TCrashClock::LongestText() const noexcept {
  return std::max({FDayText[0].size(), FDayText[1].size(), FTimePattern.size()});
}

}  // namespace vcl
