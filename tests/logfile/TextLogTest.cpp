// The delimited text log, byte for byte against golden files.
#include <regex>

#include "GoldenCase.h"

namespace logtest {
namespace {

using vmFile::ftHTML;
using vmFile::ftText;

class TextLogGolden : public TGoldenCaseTest {};

TEST_P(TextLogGolden, FileMatchesGolden) { Run(GetParam()); }

const TGoldenCase TextCases[] = {
    {"MissingFileGetsHeaderAndRecord", std::nullopt, {{}}, "text_one_record.txt"},
    {"EmptyFileGetsHeaderAndRecord", "", {{}}, "text_one_record.txt"},
    // The old record lines are never parsed: odd ones survive as they are.
    {"OldRecordsStayUnchanged", "text_three_records.txt", {{}}, "text_three_records_plus_one.txt"},
    {"AllFlagsOffIsEightDelimiters", std::nullopt, {{.Flags = 0}}, "text_flags_off.txt"},
    {"OnlyMessageFlagOn", std::nullopt, {{.Flags = kMessage}}, "text_only_message.txt"},
    {"MultiCharacterDelimiterFollowsEveryField", std::nullopt, {{.Delimiter = " | "}}, "text_delimiter_multi.txt"},
    {"EmptyDelimiterRunsFieldsTogether", std::nullopt, {{.Delimiter = ""}}, "text_delimiter_empty.txt"},
    {"ChangedDelimiterSwitchesOnlyTheHeader",
     std::nullopt,
     {{.Message = "First"}, {.Message = "Second", .Delimiter = "\t"}},
     "text_delimiter_changed.txt"},
    // CR, LF and CR LF inside a message go out as they are...
    {"LineBreaksInMessageContinueOnNewLines",
     std::nullopt,
     {{.Message = "cr\rlf\ncrlf\r\nend"}},
     "text_line_breaks_once.txt"},
    // ...and come back as lines of their own, kept by the next recording.
    {"LineBreaksInMessageSurviveNextRecording",
     std::nullopt,
     {{.Message = "cr\rlf\ncrlf\r\nend"}, {.Message = "next"}},
     "text_line_breaks_twice.txt"},
    {"MessageWithDelimiterIsWrittenUnchanged", std::nullopt, {{.Message = "a;b;c"}}, "text_message_delimiter.txt"},
    {"HtmlPageLosesOnlyItsFirstLine", "html_two_rows.htm", {{}}, "text_after_html.txt"},
    {"MissingSenderGivesEmptyClassAndComponent", std::nullopt, {{.FromButton = false}}, "text_no_sender.txt"},
    {"HtmlInterludeLeavesPageLinesInTextLog",
     "text_three_records.txt",
     {{.Type = ftHTML, .Message = "First"}, {.Type = ftText, .Message = "Second"}},
     "text_after_html_switch.txt"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextLogGolden, testing::ValuesIn(TextCases), CaseName);

// Date and Time are two clock readings in the platform's format; they cannot stand in
// a golden file, so each is checked against the clock around the recording.
class ClockFields : public TGoldenTest, public testing::WithParamInterface<vmFile::TvmFileType> {};

std::vector<std::string> SecondsBetween(vcl::TDateTime From, vcl::TDateTime To) {
  std::vector<std::string> Texts;
  for (vcl::TDateTime T = From; T <= To + 0.5 / 86400; T += 1.0 / 86400) Texts.push_back(vcl::TimeToStr(T));
  return Texts;
}

TEST_P(ClockFields, DateAndTimeAreReadAtRecording) {
  const std::string Log = Dir / "clock.log";
  Rig.File->SetFileName(Log);
  Rig.File->SetFileType(GetParam());
  SetFlags(*Rig.File, kDate | kTime);
  const std::string DayBefore = vcl::DateToStr(vcl::Date());
  const vcl::TDateTime Before = vcl::Time();
  Rig.Raise("tick");
  const vcl::TDateTime After = vcl::Time();
  const std::string DayAfter = vcl::DateToStr(vcl::Date());

  const std::vector<std::string> Lines = CrlfLines(ReadBytes(Log));
  std::smatch M;
  const std::string& Row = GetParam() == ftText ? Lines.at(1) : Lines.at(10);
  const std::regex Shape = GetParam() == ftText
                               ? std::regex("^([^;]*);([^;]*);;;;;;;$")
                               : std::regex("^<tr><td>(.*)</td><td>(.*)</td>(<td></td>){6}</tr>$");
  ASSERT_TRUE(std::regex_match(Row, M, Shape)) << Row;
  const std::string Day = M[1], Clock = M[2];
  EXPECT_TRUE(Day == DayBefore || Day == DayAfter) << Day;
  // Across midnight the time of day wraps; then only the shape is checked.
  if (Before <= After) {
    auto Seconds = SecondsBetween(Before, After);
    EXPECT_NE(std::find(Seconds.begin(), Seconds.end(), Clock), Seconds.end()) << Clock;
  }
  // Under the C locale the platform writes ISO 8601.
  if (vcl::DateToStr(vcl::EncodeDateTime(2026, 12, 11, 0, 0, 0)) == "2026-12-11") {
    EXPECT_TRUE(std::regex_match(Day, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << Day;
    EXPECT_TRUE(std::regex_match(Clock, std::regex(R"(\d{2}:\d{2}:\d{2})"))) << Clock;
  }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ClockFields, testing::Values(ftText, ftHTML),
                         [](const auto& Info) { return std::string(Info.param == ftText ? "Text" : "Html"); });

}  // namespace
}  // namespace logtest
