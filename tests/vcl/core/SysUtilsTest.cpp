// The run-time routines the components rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "support/TempFiles.h"
#include "vcl/core/SysUtils.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Covers both ends of the 32-bit and 64-bit ranges. INT64_MIN has no positive counterpart, so it
// needs a case of its own.
TEST(SysUtilsIntToStr, DecimalWithSignOnlyWhenNegative) {
  const struct {
    std::int64_t Value;
    const char* Text;
  } Cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {1000000, "1000000"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  // The value is streamed with each check, so a failure names its row; the loop runs every row
  // inside one test.
  for (const auto& C : Cases) EXPECT_EQ(vcl::IntToStr(C.Value), C.Text) << C.Value;
}

TEST(SysUtilsStrPas, CopiesUpToTheNullAndTakesNullAsEmpty) {
  // The buffer holds a null in the middle, so only "user" may be copied. The nullptr line requires
  // StrPas to take a null pointer and give an empty string.
  const char Buffer[] = "user\0rest";
  EXPECT_EQ(vcl::StrPas(Buffer), "user");
  EXPECT_EQ(vcl::StrPas(""), "");
  EXPECT_EQ(vcl::StrPas(nullptr), "");
  EXPECT_EQ(vcl::StrPas("\xe4\xff"), "\xe4\xff");
}

// Only 'a' to 'z' become 'A' to 'Z'. The backquote and brace lie just outside the lowercase range,
// the at sign and bracket just outside the uppercase one, and none of them may change. Bytes above
// 0x7F also stay as they are. "a\0b"s is three bytes long, so an embedded null must be kept and
// not end the string.
TEST(SysUtilsUpperCase, OnlyLettersAToZChange) {
  const struct {
    std::string In, Out;
  } Cases[] = {
      {"", ""},
      {"abcxyz", "ABCXYZ"},
      {"MiXeD 09_", "MIXED 09_"},
      {"`{@[", "`{@["},  // the neighbours of a-z and A-Z
      {"\xe4\xf6\xfc\xc4", "\xe4\xf6\xfc\xc4"},
      {"k\xe4se", "K\xe4SE"},
      {"a\0b"s, "A\0B"s},
  };
  for (const auto& C : Cases) EXPECT_EQ(vcl::UpperCase(C.In), C.Out) << C.In;
}

// The result keeps the trailing slash. A name with no '/' gives "". Backslashes are ordinary
// characters, so "C:\\x\\y.txt" has no path.
TEST(SysUtilsExtractFilePath, UpToTheLastSlash) {
  const struct {
    const char* FileName;
    const char* Path;
  } Cases[] = {
      {"/a/b/c.txt", "/a/b/"},
      {"c.txt", ""},
      {"", ""},
      {"/c.txt", "/"},
      {"/a/b/", "/a/b/"},
      {"a/b.c/d", "a/b.c/"},
      {"C:\\x\\y.txt", ""},  // only '/' separates
      {"/logs/C:\\x.txt", "/logs/"},
  };
  for (const auto& C : Cases) EXPECT_EQ(vcl::ExtractFilePath(C.FileName), C.Path) << C.FileName;
}

// Links are followed, and only a regular file counts. A link to a folder, a dangling link, a path
// running through a file ("file.txt/x") and the empty name all read as absent. The empty file
// counts as present, so size plays no part.
TEST(SysUtilsFileExists, TrueForFilesAndLinksToFilesOnly) {
  quarvel_test::TTempDir Dir;
  quarvel_test::WriteBytes(Dir / "file.txt", "x");
  quarvel_test::WriteBytes(Dir / "empty.txt", "");
  fs::create_directory(Dir / "folder");
  fs::create_symlink(Dir / "file.txt", Dir / "link-to-file");
  fs::create_symlink(Dir / "folder", Dir / "link-to-folder");
  fs::create_symlink(Dir / "gone.txt", Dir / "dangling-link");
  const struct {
    std::string FileName;
    bool Exists;
  } Cases[] = {
      {Dir / "file.txt", true},       {Dir / "empty.txt", true},       {Dir / "folder", false},
      {Dir / "missing.txt", false},   {Dir / "link-to-file", true},    {Dir / "link-to-folder", false},
      {Dir / "dangling-link", false}, {Dir / "file.txt/x", false},     {"", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(vcl::FileExists(C.FileName), C.Exists) << C.FileName;
}

// ---- dates and times

// The format settings are read once, on first use: make sure that is under the C locale.
class SysUtilsDateTime : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. LC_ALL overrides the other locale variables, so the
  // format settings read on first use come from the C locale. Any earlier value is kept in
  // SavedLcAll.
  static void SetUpTestSuite() {
    if (const char* Old = std::getenv("LC_ALL")) SavedLcAll = Old;
    ::setenv("LC_ALL", "C", 1);
  }
  // Puts LC_ALL back as it was, or unsets it if it had been unset, so suites that run later see
  // the original environment.
  static void TearDownTestSuite() {
    if (SavedLcAll)
      ::setenv("LC_ALL", SavedLcAll->c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }
  // Being static inline, it needs no definition outside the class. nullopt means LC_ALL was unset
  // when the suite began.
  static inline std::optional<std::string> SavedLcAll;
};

// Covers month and year ends and the leap days of 2024 and 2000. It also covers 1900, which has no
// 29 February, day zero and the days around it, and the last second of 9999. On 29 Dec 1899 the
// encoded value is below zero, yet the time part must still print as 06:00:00.
TEST_F(SysUtilsDateTime, IsoTextUnderTheCLocale) {
  const struct {
    int Y, Mo, D, H, Mi, S;
    const char* Date;
    const char* Time;
  } Cases[] = {
      {2026, 12, 11, 17, 55, 12, "2026-12-11", "17:55:12"},
      {2026, 12, 31, 23, 59, 59, "2026-12-31", "23:59:59"},
      {2027, 1, 1, 0, 0, 0, "2027-01-01", "00:00:00"},
      {2026, 1, 31, 23, 59, 59, "2026-01-31", "23:59:59"},
      {2026, 2, 1, 0, 0, 1, "2026-02-01", "00:00:01"},
      {2024, 2, 29, 12, 0, 0, "2024-02-29", "12:00:00"},
      {2023, 2, 28, 23, 59, 59, "2023-02-28", "23:59:59"},
      {2023, 3, 1, 0, 0, 0, "2023-03-01", "00:00:00"},
      {2000, 2, 29, 1, 2, 3, "2000-02-29", "01:02:03"},
      {1900, 3, 1, 9, 8, 7, "1900-03-01", "09:08:07"},
      {1970, 1, 1, 0, 0, 0, "1970-01-01", "00:00:00"},
      {1899, 12, 30, 0, 0, 0, "1899-12-30", "00:00:00"},  // day zero
      {1899, 12, 29, 6, 0, 0, "1899-12-29", "06:00:00"},  // before day zero
      {1899, 12, 31, 23, 59, 59, "1899-12-31", "23:59:59"},
      {9999, 12, 31, 23, 59, 59, "9999-12-31", "23:59:59"},
  };
  for (const auto& C : Cases) {
    vcl::TDateTime V = vcl::EncodeDateTime(C.Y, C.Mo, C.D, C.H, C.Mi, C.S);
    EXPECT_EQ(vcl::DateToStr(V), C.Date) << C.Date << ' ' << C.Time;
    EXPECT_EQ(vcl::TimeToStr(V), C.Time) << C.Date << ' ' << C.Time;
  }
}

// A value is whole days counted from 30 Dec 1899, plus the fraction of the day. 1 Jan 1900 is two
// days later, and 18:00 adds 18/24 = 0.75. Exact equality works because all these fractions are
// exact in a double.
TEST_F(SysUtilsDateTime, EncodedDaysCountFromDecember30th1899) {
  EXPECT_EQ(vcl::EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_EQ(vcl::EncodeDateTime(1900, 1, 1, 0, 0, 0), 2.0);
  EXPECT_EQ(vcl::EncodeDateTime(1970, 1, 1, 0, 0, 0), 25569.0);
  EXPECT_EQ(vcl::EncodeDateTime(2026, 12, 11, 18, 0, 0), 46367.75);
}

// strftime returns the number of bytes written, or 0 if they do not fit in 64. The string is built
// from exactly that count, with no reliance on a terminator.
std::string Strftime(const char* Format, const std::tm& T) {
  char Buf[64];
  return std::string(Buf, std::strftime(Buf, sizeof Buf, Format, &T));
}

// Date and Time read the local clock. The zone is set so that the local date differs
// from UTC's right now, which would show a clock read in UTC.
TEST_F(SysUtilsDateTime, DateAndTimeFollowTheLocalClock) {
  // Puts TZ back on every exit, even when an ASSERT returns early. It calls tzset so that later
  // local-time conversions see the restored zone.
  struct TZoneGuard {
    TZoneGuard() {
      if (const char* Old = std::getenv("TZ")) Saved = Old;
    }
    ~TZoneGuard() {
      if (Saved)
        ::setenv("TZ", Saved->c_str(), 1);
      else
        ::unsetenv("TZ");
      ::tzset();
    }
    std::optional<std::string> Saved;
  } Guard;
  std::time_t Start = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Start, &Utc);
  // Before 11:00 UTC, twelve hours west is yesterday; from then on, thirteen east is tomorrow.
  ::setenv("TZ", Utc.tm_hour < 11 ? "QVL+12" : "QVL-13", 1);
  ::tzset();

  // Date() and Time() are read between two time() calls. Only when both calls give the same second
  // do the readings belong to that second, so they can be compared with localtime_r of it. The
  // test tries at most ten times.
  bool Compared = false;
  for (int Attempt = 0; Attempt < 10 && !Compared; ++Attempt) {
    std::time_t Before = std::time(nullptr);
    vcl::TDateTime D = vcl::Date();
    vcl::TDateTime T = vcl::Time();
    std::time_t After = std::time(nullptr);
    if (Before != After) continue;  // a second went by: read again
    Compared = true;
    std::tm Local{}, UtcNow{};
    localtime_r(&Before, &Local);
    gmtime_r(&Before, &UtcNow);
    // Checks the premise: if the chosen zone fell on the same day as UTC, a clock read in UTC
    // could not be told apart.
    ASSERT_NE(Local.tm_mday, UtcNow.tm_mday) << "the zone does not separate local and UTC dates";
    // Date() must be the local midnight, with no time part.
    EXPECT_EQ(D, vcl::EncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, 0, 0, 0));
    EXPECT_EQ(vcl::DateToStr(D), Strftime("%Y-%m-%d", Local));
    EXPECT_EQ(vcl::TimeToStr(T), Strftime("%H:%M:%S", Local));
    // Time() on its own is only the fraction of the day, so it lies in [0, 1).
    EXPECT_GE(T, 0.0);
    EXPECT_LT(T, 1.0);
  }
  EXPECT_TRUE(Compared) << "every reading straddled a second";
}

}  // namespace
