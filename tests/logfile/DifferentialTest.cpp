// The recorder against the reference, byte for byte: logs as the recorder leaves them
// (the in-place path), and logs changed behind its back between two recordings (the
// copying path), in both formats and with every setting that shapes the bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <variant>

#include "DiffRig.h"
#include "LogTestSupport.h"

namespace logtest {
namespace {

using logref::TRecording;

// Something done to the log by someone else between two recordings.
using TOutsideEdit = std::function<void(const std::string& Path)>;
using TStep = std::variant<TRecording, TOutsideEdit>;

// One differential scenario: Initial is written as the log before the first step (none leaves no
// file, so the first recording creates it), and Steps run in order. PrintTo makes gtest show only
// Name.
struct TDiffCase {
  const char* Name;
  std::optional<std::string> Initial;
  std::vector<TStep> Steps;
  friend void PrintTo(const TDiffCase& C, std::ostream* Os) { *Os << C.Name; }
};

// Reads the whole log and writes it back with Bytes added at its end.
TOutsideEdit Append(std::string Bytes) {
  return [Bytes](const std::string& Path) { WriteBytes(Path, ReadBytes(Path) + Bytes); };
}
// An ASSERT inside the lambda only returns from the lambda, so a failed truncate is recorded but
// the test still runs its next step.
TOutsideEdit CutTo(std::size_t Size) {
  return [Size](const std::string& Path) { ASSERT_EQ(::truncate(Path.c_str(), static_cast<off_t>(Size)), 0); };
}
// Shortens the log by Bytes from its current size: a 100-byte log with CutBy(5) is left with 95
// bytes.
TOutsideEdit CutBy(std::size_t Bytes) {
  return [Bytes](const std::string& Path) {
    ASSERT_EQ(::truncate(Path.c_str(), static_cast<off_t>(ReadBytes(Path).size() - Bytes)), 0);
  };
}
// Same size, same modification time: only the change time and the bytes tell.
TOutsideEdit OverwriteKeepingTimes(std::size_t At, std::string Bytes) {
  // Before is read first so its access and modification times can be put back after the write. An
  // At past the end inserts Bytes at the end, and the size then grows.
  return [At, Bytes](const std::string& Path) {
    struct stat Before {};
    ::stat(Path.c_str(), &Before);
    std::string Old = ReadBytes(Path);
    Old.replace(std::min(At, Old.size()), Bytes.size(), Bytes);
    int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::pwrite(Fd, Old.data(), Old.size(), 0), static_cast<ssize_t>(Old.size()));
    // futimens takes access time, then modification time. The change time still moves, and that is
    // the only timestamp left to show the edit.
    const timespec Times[2] = {Before.st_atim, Before.st_mtim};
    ::futimens(Fd, Times);
    ::close(Fd);
  };
}
// Another file renamed into the log's place, with the very same bytes.
TOutsideEdit ReplaceBySameBytes() {
  // The copy is a new file renamed over the log: same bytes, different inode.
  return [](const std::string& Path) {
    WriteBytes(Path + ".new", ReadBytes(Path));
    ASSERT_EQ(::rename((Path + ".new").c_str(), Path.c_str()), 0);
  };
}
TOutsideEdit Remove() {
  return [](const std::string& Path) { ASSERT_EQ(::unlink(Path.c_str()), 0); };
}

// Default settings; Html differs from Text only in the format.
const TRecording Text{};
const TRecording Html{.Html = true};
// R is taken by value, so the shared defaults stay untouched.
TRecording WithMessage(TRecording R, std::string M) {
  R.Message = std::move(M);
  return R;
}

// A header and one record holding only "old". ForeignTextLog adds "partial" after it, an
// unterminated last line.
const std::string TextLog = Crlf({"Date;Time;User;Application;Class;Component;Message;Remark;", ";;;;;;old;;"});

// Each TRecording is a recording. Each TOutsideEdit runs between recordings on the same path.
const TDiffCase Cases[] = {
    {"TextSeries", std::nullopt, {Text, Text, Text, Text}},
    {"HtmlSeries", std::nullopt, {Html, Html, Html, Html}},
    {"EmptyFile", "", {Text, Text}},
    {"DelimiterChangesLength", std::nullopt, {Text, TRecording{.Delimiter = " | "}, Text, TRecording{.Delimiter = ""}}},
    {"DelimiterChangesSameLength", std::nullopt, {Text, TRecording{.Delimiter = ","}, Text}},
    {"DelimiterWithLineBreaks", std::nullopt,
     {TRecording{.Delimiter = "\r"}, TRecording{.Delimiter = "\n"}, TRecording{.Delimiter = "\r\n"}, Text, Text}},
    {"MessageWithLineBreaks", std::nullopt,
     {WithMessage(Text, "a\rb\nc\r\nd"), Text, WithMessage(Text, "end\r"), WithMessage(Text, "\n"), Text}},
    {"HtmlRowWithLineBreaks", std::nullopt,
     {WithMessage(Html, "a\rb\nc\r\nd"), Html, WithMessage(Html, "\r"), Html}},
    {"TitleWithLineBreakAndTable", std::nullopt,
     {TRecording{.Html = true, .Title = "a\rTABLE\n<table>"}, Html, TRecording{.Html = true, .Title = "Long title"}, Html}},
    {"ColoursChangeLength", std::nullopt,
     {Html, TRecording{.Html = true, .Background = "#FF0000", .TextColor = "white"}, Html}},
    {"SwitchBetweenFormats", std::nullopt, {Text, Html, Html, Text, Text, Html}},
    {"MarkupInValues", std::nullopt,
     {WithMessage(Html, "</table><TABLE>&\""), WithMessage(Text, "</TABLE>"), Html, Html}},
    {"AppendedByOthers", std::nullopt, {Text, Append("foreign\r\n"), Text, Append("no end"), Text, Append("\r"), Text}},
    {"HtmlAppendedByOthers", std::nullopt, {Html, Append("<p>after</p>\r\n"), Html, Append("</TABLE"), Html}},
    {"LoneBreaksAddedByOthers", std::nullopt, {Text, Append("x\ry\nz"), Text, Html, Append("\n\n\r"), Html}},
    {"TruncatedByOthers", std::nullopt, {Text, Text, CutBy(1), Text, CutBy(5), Text, CutTo(0), Text}},
    {"HtmlTruncatedByOthers", std::nullopt, {Html, Html, CutBy(1), Html, CutBy(40), Html, CutTo(3), Html}},
    {"EditedKeepingSizeAndTime", std::nullopt,
     {Text, Text, OverwriteKeepingTimes(0, "X"), Text, OverwriteKeepingTimes(70, "\r"), Text}},
    {"HtmlHeadEditedKeepingSizeAndTime", std::nullopt,
     {Html, Html, OverwriteKeepingTimes(0, "<TABLE>"), Html, OverwriteKeepingTimes(200, "\n"), Html}},
    {"ReplacedByAnotherFile", std::nullopt, {Text, ReplaceBySameBytes(), Text, Html, ReplaceBySameBytes(), Html}},
    {"RemovedBetweenRecordings", std::nullopt, {Text, Remove(), Text, Html, Remove(), Html}},
    {"ForeignTextLog", TextLog + "partial", {Text, Text}},
    {"ForeignPage", "<HTML><Table>\r\n<tr>\r\nrow\r\n</TABLE>\r\n</TABLE>junk", {Html, Html}},
    {"PageCutShort", "<html>\n<table>\nheader\nrow1\rrow2", {Html, Html}},
    {"NoSenderAndAllFlagsOff", std::nullopt,
     {TRecording{.Flags = 0, .FromSender = false}, TRecording{.Html = true, .Flags = 0, .FromSender = false}}},
};

// Members are built in declaration order and destroyed in reverse, so Rig goes before Dir is
// removed, and the application state is restored last.
class Differential : public testing::TestWithParam<TDiffCase> {
 protected:
  TAppStateGuard Guard;
  TTempDir Dir;
  logref::TDiffRig Rig;
};

TEST_P(Differential, LogMatchesReferenceAfterEveryRecording) {
  const std::string Log = Dir / "exceptions.log";
  // An empty Initial still writes a file, which differs from none.
  if (GetParam().Initial) WriteBytes(Log, *GetParam().Initial);
  int Recording = 0;
  for (const TStep& Step : GetParam().Steps) {
    // Edits do not count toward the trace number, so "recording N" names the N-th recording only.
    if (const auto* Edit = std::get_if<TOutsideEdit>(&Step)) {
      (*Edit)(Log);
      continue;
    }
    SCOPED_TRACE("recording " + std::to_string(++Recording));
    const logref::TOutcome Out = Rig.Record(Log, std::get<TRecording>(Step));
    ASSERT_FALSE(Out.Threw) << Out.Error;
    // ASSERT stops the case at the first divergence, since every later recording would start from
    // a log the reference never predicted.
    ASSERT_EQ(Out.Actual, Out.Expected);
    EXPECT_EQ(Out.ActualTmp, Out.ExpectedTmp);
    // The folder must hold the log alone, so no temporary or leftover file may stay beside it.
    EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"exceptions.log"});
  }
}

// Name becomes the test suffix, so each case name must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Differential, testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A log as the recorder left it is written where it stands, reading only its edges:
// the same file, and a few KiB read whatever its size, where the copying path reads it
// all. Changed behind the recorder's back, it is read whole again.
TEST(DifferentialInPlace, LogAsLeftIsNotReadAgain) {
  TAppStateGuard Guard;
  TTempDir Dir;
  logref::TDiffRig Rig;
  for (const TRecording& Kind : {Text, Html}) {
    SCOPED_TRACE(Kind.Html ? "html" : "text");
    const std::string Log = Dir / (Kind.Html ? "big.htm" : "big.txt");
    // A 4 MiB message (4 << 20 = 4194304 bytes) makes the log far larger than the 64 KiB read
    // limit checked below.
    ASSERT_FALSE(Rig.Record(Log, WithMessage(Kind, std::string(4 << 20, 'x'))).Threw);
    struct stat Before {};
    ASSERT_EQ(::stat(Log.c_str(), &Before), 0);

    logref::TOutcome Out = Rig.Record(Log, Kind);
    ASSERT_EQ(Out.Actual, Out.Expected);
    // 64u << 10 is 65536 bytes, a bound that holds however large the log is.
    EXPECT_LT(Out.BytesRead, 64u << 10);
    struct stat After {};
    ASSERT_EQ(::stat(Log.c_str(), &After), 0);
    // The same inode means the log was written where it stands, not replaced by a copy.
    EXPECT_EQ(After.st_ino, Before.st_ino);

    // An outside append makes the next recording treat the log as changed.
    Append("x\r\n")(Log);
    Out = Rig.Record(Log, Kind);
    ASSERT_EQ(Out.Actual, Out.Expected);
    // Reading more than the whole previous size shows the changed log was read in full again.
    EXPECT_GT(Out.BytesRead, static_cast<std::uint64_t>(After.st_size));
  }
}

}  // namespace
}  // namespace logtest
