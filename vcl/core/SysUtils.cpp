/*
 * Supplies the run-time helpers: class information for the exception classes, conversion between
 * day-count date values and calendar fields, locale-aware date and time text, ASCII-only case
 * helpers and stat-based file checks. A date value from EncodeDateTime, Date or Time goes through
 * Decode into calendar fields, then through the one shared TFormatSettings. That object picks ISO
 * formats or the user's LC_TIME locale and converts the locale's output to UTF-8 with ToUtf8.
 */
#include "SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "vcl/core/TypInfo.h"

namespace vcl {

const TMetaClass& Exception::StaticClass() {
  static const TMetaClass Meta{"Exception", &typeid(Exception), &TObject::StaticClass()};
  return Meta;
}
const TMetaClass& Exception::ClassType() const { return StaticClass(); }

// Each expansion gives the class a function-local static TMetaClass whose parent is Base's, so
// InheritsFrom on EFOpenError reaches EInOutError, then Exception, then TObject.
#define QUARVEL_EXCEPTION_META(Name, Base)                      \
  const TMetaClass& Name::StaticClass() {                       \
    static const TMetaClass Meta{#Name, &typeid(Name), &Base::StaticClass()};  \
    return Meta;                                                \
  }                                                             \
  const TMetaClass& Name::ClassType() const { return StaticClass(); }

QUARVEL_EXCEPTION_META(EConvertError, Exception)
QUARVEL_EXCEPTION_META(EComponentError, Exception)
QUARVEL_EXCEPTION_META(EReadError, Exception)
QUARVEL_EXCEPTION_META(EInOutError, Exception)
QUARVEL_EXCEPTION_META(EFOpenError, EInOutError)
QUARVEL_EXCEPTION_META(EFCreateError, EInOutError)
QUARVEL_EXCEPTION_META(EInvalidOperation, Exception)
QUARVEL_EXCEPTION_META(EInvalidGridOperation, Exception)
#undef QUARVEL_EXCEPTION_META

namespace {

constexpr double SecondsPerDay = 86400.0;
// Days from 1899-12-30, the platform's day zero, to 1970-01-01.
constexpr double UnixEpochDays = 25569.0;

std::tm LocalNow() {
  std::time_t Now = std::time(nullptr);
  std::tm T{};
  localtime_r(&Now, &T);
  return T;
}

std::tm Decode(TDateTime Value) {
  // Round to the second so that 23:59:59.9999 does not print as the next day's 00:00:00;
  // floor, not truncation, so that values before day zero round the same way.
  auto Seconds = static_cast<long long>(std::floor(Value * SecondsPerDay + 0.5));
  // Example: 1.5 gives 129600 seconds, so day 1 with a rest of 43200, which is 1899-12-31
  // 12:00:00. For -0.25 the seconds are -21600; C++ division gives day 0 and rest -21600, and the
  // fix-up below turns that into day -1 with rest 64800, which is 1899-12-29 18:00:00.
  long long Days = Seconds / 86400;
  long long Rest = Seconds % 86400;
  if (Rest < 0) {
    Rest += 86400;
    --Days;
  }
  // Subtracting UnixEpochDays makes day 25569 the chrono epoch, 1970-01-01, from which
  // year_month_day derives the Gregorian date.
  std::chrono::year_month_day Ymd{std::chrono::sys_days{std::chrono::days{Days - static_cast<long long>(UnixEpochDays)}}};
  std::tm T{};
  T.tm_year = static_cast<int>(Ymd.year()) - 1900;
  T.tm_mon = static_cast<int>(static_cast<unsigned>(Ymd.month())) - 1;
  T.tm_mday = static_cast<int>(static_cast<unsigned>(Ymd.day()));
  T.tm_hour = static_cast<int>(Rest / 3600);
  T.tm_min = static_cast<int>(Rest / 60 % 60);
  T.tm_sec = static_cast<int>(Rest % 60);
  T.tm_wday = static_cast<int>(std::chrono::weekday{std::chrono::sys_days{Ymd}}.c_encoding());
  return T;
}

// Text from a locale in its character set, as UTF-8: every string of the system is UTF-8,
// whatever the locale. What does not convert becomes '?'.
std::string ToUtf8(std::string_view Text, const char* Codeset) {
  std::string_view Set = Codeset ? Codeset : "";
  if (Set.empty() || Set == "UTF-8" || Set == "utf8" || Set == "ANSI_X3.4-1968") return std::string(Text);
  iconv_t Cd = iconv_open("UTF-8", Codeset);
  if (Cd == reinterpret_cast<iconv_t>(-1)) return std::string(Text);
  std::string Out;
  char Buf[256];
  char* In = const_cast<char*>(Text.data());
  std::size_t InLeft = Text.size();
  while (InLeft > 0) {
    char* To = Buf;
    std::size_t ToLeft = sizeof Buf;
    // iconv advances In and To and lowers both counters. Whatever it wrote is appended before the
    // result is checked, so a call that stopped on a full Buf (E2BIG) keeps its output and the
    // loop calls again with Buf emptied.
    std::size_t R = iconv(Cd, &In, &InLeft, &To, &ToLeft);
    Out.append(Buf, static_cast<std::size_t>(To - Buf));
    // Any other failure, such as an invalid or incomplete sequence, skips one input byte and
    // writes one '?', so the loop moves on past it.
    if (R == static_cast<std::size_t>(-1) && errno != E2BIG) {
      Out += '?';  // a byte this character set does not know
      ++In;
      --InLeft;
    }
  }
  iconv_close(Cd);
  return Out;
}

// The user's LC_TIME settings, read once like the platform's format settings.
class TFormatSettings {
 public:
  // Only the first non-empty variable among LC_ALL, LC_TIME and LANG is used. The C or POSIX
  // locale, or a name that newlocale rejects, leaves FLocale null, and Format then uses the ISO
  // patterns. The environment is read once; later changes are not seen.
  TFormatSettings() {
    const char* Name = FirstSet({"LC_ALL", "LC_TIME", "LANG"});
    std::string_view N = Name ? Name : "";
    if (N.empty() || N == "C" || N == "POSIX" || N.starts_with("C.")) return;
    // LC_CTYPE is loaded along with LC_TIME so that nl_langinfo_l reports the character set that
    // strftime_l writes in.
    FLocale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, Name, static_cast<locale_t>(nullptr));
    if (FLocale) FCodeset = nl_langinfo_l(CODESET, FLocale);
  }
  ~TFormatSettings() {
    if (FLocale) freelocale(FLocale);
  }
  TFormatSettings(const TFormatSettings&) = delete;
  TFormatSettings& operator=(const TFormatSettings&) = delete;

  // strftime returns 0 when the text does not fit in 128 bytes, which yields an empty string.
  std::string Format(const std::tm& T, const char* Iso, const char* Local) const {
    char Buf[128];
    if (!FLocale) return std::string(Buf, std::strftime(Buf, sizeof Buf, Iso, &T));
    return ToUtf8(std::string_view(Buf, strftime_l(Buf, sizeof Buf, Local, &T, FLocale)), FCodeset.c_str());
  }

 private:
  static const char* FirstSet(std::initializer_list<const char*> Vars) {
    for (const char* V : Vars)
      if (const char* S = std::getenv(V); S && *S) return S;
    return nullptr;
  }
  locale_t FLocale = nullptr;
  std::string FCodeset;  // the locale's character set
};

const TFormatSettings& FormatSettings() {
  static const TFormatSettings Settings;
  return Settings;
}

}  // namespace

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec) {
  using namespace std::chrono;
  sys_days D{year{Year} / month{static_cast<unsigned>(Month)} / day{static_cast<unsigned>(Day)}};
  // Example: 1970-01-01 is day 0 of the chrono epoch, so 25569. Adding 12:00:00 adds 43200 / 86400
  // = 0.5, which gives 25569.5.
  return D.time_since_epoch().count() + UnixEpochDays + (Hour * 3600 + Min * 60 + Sec) / SecondsPerDay;
}

TDateTime Date() {
  std::tm T = LocalNow();
  return EncodeDateTime(T.tm_year + 1900, T.tm_mon + 1, T.tm_mday, 0, 0, 0);
}

TDateTime Time() {
  std::tm T = LocalNow();
  return (T.tm_hour * 3600 + T.tm_min * 60 + T.tm_sec) / SecondsPerDay;
}

std::string DateToStr(TDateTime Value) { return FormatSettings().Format(Decode(Value), "%Y-%m-%d", "%x"); }

std::string TimeToStr(TDateTime Value) { return FormatSettings().Format(Decode(Value), "%H:%M:%S", "%X"); }

std::string IntToStr(std::int64_t Value) { return std::to_string(Value); }

std::string StrPas(const char* Str) { return Str ? std::string(Str) : std::string(); }

// Only a to z are folded, so bytes outside ASCII must match exactly. Strings of different length
// are unequal at once.
bool SameText(std::string_view A, std::string_view B) noexcept {
  auto Up = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; };
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Up(A[I]) != Up(B[I])) return false;
  return true;
}

std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

std::string ExtractFilePath(std::string_view FileName) {
  std::size_t Slash = FileName.rfind('/');
  return Slash == std::string_view::npos ? std::string() : std::string(FileName.substr(0, Slash + 1));
}

// stat follows symbolic links, so a link to a file counts and a dangling link does not. Any stat
// failure gives false.
bool FileExists(const std::string& FileName) {
  struct stat St {};
  return ::stat(FileName.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

// A file that stat cannot reach is reported as not read-only. AT_EACCESS makes faccessat check
// against the effective user and group ids.
bool FileIsReadOnly(const std::string& FileName) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) return false;
  return (St.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::faccessat(AT_FDCWD, FileName.c_str(), W_OK, AT_EACCESS) != 0;
}

std::string FileErrorText(std::string_view What, const std::string& FileName, int ErrNo) {
  // The system's message comes in the character set of the messages' locale.
  return std::string(What) + " \"" + FileName + "\". " + ToUtf8(std::strerror(ErrNo), nl_langinfo(CODESET));
}

}  // namespace vcl
