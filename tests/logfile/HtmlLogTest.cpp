// The HTML log, byte for byte against golden files, and the faults of taking an old
// page apart that the writer guards against.
#include "GoldenCase.h"

namespace logtest {
namespace {

using vmFile::ftHTML;
using vmFile::ftText;

class HtmlLogGolden : public TGoldenCaseTest {};

TEST_P(HtmlLogGolden, FileMatchesGolden) { Run(GetParam()); }

const TStep Html{.Type = ftHTML};

const TGoldenCase HtmlCases[] = {
    {"MissingFileGetsSixteenLinePage", std::nullopt, {Html}, "html_one_row.htm"},
    {"EmptyFileGetsSixteenLinePage", "", {Html}, "html_one_row.htm"},
    {"PageWithRowsGetsOneMore", "html_two_rows.htm", {Html}, "html_three_rows.htm"},
    {"HeadFollowsCurrentTitleAndColours",
     std::nullopt,
     {{.Type = ftHTML, .Message = "First"},
      {.Type = ftHTML, .Message = "Second", .Title = "Audit", .Background = "#202020", .TextColor = "#E0E0E0"}},
     "html_head_follows_settings.htm"},
    // No line holds a table start, though one mentions a table: nothing of it is kept.
    {"TextLogSwitchedToHtmlIsDiscarded", "text_three_records.txt", {Html}, "html_one_row.htm"},
    {"AllFlagsOffGivesEightEmptyCells", std::nullopt, {{.Type = ftHTML, .Flags = 0}}, "html_flags_off.htm"},
    {"LineBreaksInValueSpanLinesAndSurvive",
     std::nullopt,
     {{.Type = ftHTML, .Message = "cr\rlf\ncrlf\r\nend"}, {.Type = ftHTML, .Message = "next"}},
     "html_line_breaks.htm"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HtmlLogGolden, testing::ValuesIn(HtmlCases), CaseName);

class HtmlLogFixes : public TGoldenTest {};

// A message quoting markup, even the table's own end tag, stays text in its cell, and
// the next recording still finds the page's own table end.
TEST_F(HtmlLogFixes, MarkupInValueIsEscaped) {
  Run({"", std::nullopt,
       {{.Type = ftHTML, .Message = "<b>\"Tom\" & Jerry</b></table><script>x()</script>"},
        {.Type = ftHTML, .Message = "plain"}},
       "html_markup_escaped.htm"});
}

TEST_F(HtmlLogFixes, TitleAndColoursAreEscaped) {
  Run({"", std::nullopt,
       {{.Type = ftHTML, .Title = "Ops & <Co> \"HQ\"", .Background = "\"><script>x()</script>",
         .TextColor = "#000000\" onload=\"x()"}},
       "html_escaped_head.htm"});
}

// A title with the word "table" in it once stopped the search for the table start at
// the title line, and every recording added the rest of the old head as data rows.
TEST_F(HtmlLogFixes, TitleContainingTableAddsNoJunkRows) {
  TStep Step{.Type = ftHTML, .Title = "Table Tools"};
  Run({"", std::nullopt, {Step, Step, Step}, "html_table_title.htm"});
}

TEST_F(HtmlLogFixes, ColourContainingTableAddsNoJunkRows) {
  TStep Step{.Type = ftHTML, .Background = "TableGreen", .TextColor = "table"};
  Run({"", std::nullopt, {Step, Step, Step}, "html_table_colour.htm"});
}

// A page that ends before its "</table>" (a crash while it was written by something
// else, a truncated copy) once lost every row.
TEST_F(HtmlLogFixes, PageCutShortKeepsItsRows) {
  Run({"", "html_cut_short.htm", {Html}, "html_cut_short_plus_one.htm"});
}

}  // namespace
}  // namespace logtest
