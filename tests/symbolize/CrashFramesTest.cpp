// The frames and build IDs of crash records, found in each form a record's stack takes:
// a log's lines, a journal entry's, JSON's escaped line feeds, rsyslog's escaped ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrashFrames.h"

namespace {

struct TExpect {
  std::string Module;
  std::uint64_t Offset;
  std::string BuildId;
  std::string Before;  // the text up to where a name goes
};

struct TCase {
  const char* Name;
  std::string Text;
  std::vector<TExpect> Frames;
};

void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Name; }

class CrashFrames : public ::testing::TestWithParam<TCase> {};

TEST_P(CrashFrames, EachFrameWithItsRecordsBuildId) {
  const TCase& C = GetParam();
  const std::vector<symbolize::TFrame> Found = symbolize::FindFrames(C.Text);
  ASSERT_EQ(Found.size(), C.Frames.size());
  for (std::size_t I = 0; I < Found.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Found[I].Module, C.Frames[I].Module);
    EXPECT_EQ(Found[I].Offset, C.Frames[I].Offset);
    EXPECT_EQ(Found[I].BuildId, C.Frames[I].BuildId);
    EXPECT_TRUE(C.Text.substr(0, Found[I].End).ends_with(C.Frames[I].Before)) << C.Text.substr(0, Found[I].End);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CrashFrames,
    ::testing::Values(
        TCase{"text_log",
              "Date;Time\r\n2026;SIGSEGV;;Segmentation fault\r\n#0 app+0x1a2b\r\n#1 libstdc++.so.6+0xff\r\n"
              "#2 0x7f0011223344\r\napp (build-id 00aa)\r\nlibstdc++.so.6 (build-id 11bb);child;\r\n",
              {{"app", 0x1a2b, "00aa", "#0 app+0x1a2b"}, {"libstdc++.so.6", 0xff, "11bb", "+0xff"}}},
        TCase{"left_out_line_and_html",
              "<tr><td>Stack overflow\r\n#0 app+0x10\r\n#1-#9 (9 frames left out)\r\n#10 app+0x20\r\n"
              "app (build-id ab)</td><td>r</td></tr>",
              {{"app", 0x10, "ab", "#0 app+0x10"}, {"app", 0x20, "ab", "#10 app+0x20"}}},
        TCase{"journal_json", R"({"QUARVEL_STACK":"#0 app+0x5\n#1 libc.so.6+0x6\napp (build-id cd)\nlibc.so.6 (build-id ef)\n"})",
              {{"app", 0x5, "cd", "+0x5"}, {"libc.so.6", 0x6, "ef", "+0x6"}}},
        TCase{"rsyslog_escaped", "[quarvel@32473 STACK=\"#0 app+0x7#012#1 app+0x8#012app (build-id 12)#012\"]",
              {{"app", 0x7, "12", "\"#0 app+0x7"}, {"app", 0x8, "12", "#012#1 app+0x8"}}},
        // Two records of two builds: each frame takes its own record's ID.
        TCase{"two_builds",
              "x\r\n#0 app+0x1\r\napp (build-id 01);r;\r\ny\r\n#0 app+0x2\r\n#1 app+0x3\r\napp (build-id 02);r;\r\n",
              {{"app", 0x1, "01", "+0x1"}, {"app", 0x2, "02", "+0x2"}, {"app", 0x3, "02", "+0x3"}}},
        // A record written before build IDs were: its frames take none from the next one.
        TCase{"old_record_first", "x\r\n#0 app+0x1;r;\r\ny\r\n#0 app+0x2\r\napp (build-id 02);r;\r\n",
              {{"app", 0x1, "", "+0x1"}, {"app", 0x2, "02", "+0x2"}}},
        // Not frames: in the middle of a line, without an offset, a message's own "#1".
        TCase{"not_frames", "see #0 app+0x1 and\r\n#1 app\r\n#2 +0x5\r\n#x app+0x1\r\napp (build-id zz)\r\n", {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
