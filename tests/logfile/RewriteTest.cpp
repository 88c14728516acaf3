// The copying path's stream rework against the reference, with the old log cut into
// pieces of every small size: a line break, a CR LF pair or a table tag split between
// two reads must come out as if read whole.
#include "LogTestSupport.h"
#include "Reference.h"
#include "logfile/LogRewrite.h"

namespace logtest {
namespace {

// What the copying path makes of Old when it reads Piece bytes at a time: the new head,
// the old bytes up to the first difference, then what the scratch file holds.
std::string Rewritten(const TTempDir& Dir, const std::string& Old, const vmFile::TLogEdit& Edit, std::size_t Piece) {
  const std::string OldPath = Dir / "old", NewPath = Dir / "new";
  WriteBytes(OldPath, Old);
  WriteBytes(NewPath, "");
  const int OldFd = ::open(OldPath.c_str(), O_RDONLY | O_CLOEXEC), NewFd = ::open(NewPath.c_str(), O_RDWR | O_CLOEXEC);
  vmFile::TOutFile Out(NewFd, OldFd, Old.size(), Edit.Head.size());
  vmFile::TRewriter Rewriter(Edit, Out);
  for (std::size_t At = 0; At < Old.size(); At += Piece) Rewriter.Feed(std::string_view(Old).substr(At, Piece));
  Rewriter.Finish();
  ::close(OldFd);
  ::close(NewFd);
  const std::size_t Diff = Out.Difference(), Size = Out.Offset();
  std::string New = Edit.Head;
  if (Diff > New.size()) New += Old.substr(New.size(), Diff - New.size());
  return New + ReadBytes(NewPath).substr(Diff, Size - Diff);
}

TEST(StreamRework, PiecesOfAnySizeGiveTheReferenceLog) {
  TTempDir Dir;
  const std::string Page =
      "<html>\r\n<TaBlE border=1>\r\n<tr><th>h</th></tr>\r\n<tr><td>a</td></tr>\r\n</table>\r\n<p>\r\n</TABLE>x\r\nend";
  const std::string Olds[] = {
      "",
      "Date;Time;\r\n;;;a;;\r\n;;;b;;\r\n",
      "first\rsecond\nthird\r\n\r\n\n\r\rlast",
      "\r\n\r\n",
      "\n",
      Page,
      Page.substr(0, 60),
      "<table>\n</table\n</TABLE\n<TABL</TABLE>\r",
      "no table at all\r\n but </table> here\r\n",
  };
  for (const bool Html : {false, true}) {
    logref::TSettings Settings{.Html = Html, .Title = "T"};
    logref::TValues Values;
    Values[6] = "new";
    for (const std::string& Old : Olds) {
      const logref::TResult Want = logref::Record(Old, Settings, Values);
      const logref::TResult Fresh = logref::Record(std::nullopt, Settings, Values);
      // The edit is what a recording adds: the fresh log's head, row and tail.
      vmFile::TLogEdit Edit{Html, "", Want.Tmp + "\r\n", ""};
      const std::size_t RowAt = Fresh.Bytes.find(Edit.Record);
      Edit.Head = Fresh.Bytes.substr(0, RowAt);
      Edit.Tail = Fresh.Bytes.substr(RowAt + Edit.Record.size());
      for (std::size_t Piece : {1, 2, 3, 5, 7, 64}) {
        SCOPED_TRACE(testing::Message() << (Html ? "html" : "text") << ", pieces of " << Piece << ": " << Old);
        EXPECT_EQ(Rewritten(Dir, Old, Edit, Piece), Want.Bytes);
      }
    }
  }
}

}  // namespace
}  // namespace logtest
