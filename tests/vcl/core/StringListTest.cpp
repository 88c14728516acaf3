// TStringList: the line rules, whole-file reading and writing, and file errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFiles.h"
#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"

namespace {

using namespace std::string_literals;
using quarvel_test::ReadBytes;
using quarvel_test::TTempDir;
using quarvel_test::WriteBytes;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const vcl::TStringList& L) {
  std::vector<std::string> R;
  for (int I = 0; I < L.Count(); ++I) R.push_back(L.Strings(I));
  return R;
}

vcl::TStringList ListOf(const std::vector<std::string>& Lines) {
  vcl::TStringList L;
  for (const std::string& S : Lines) L.Add(S);
  return L;
}

// ---- splitting: text and file give the same lines

struct TSplitCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Lines;
  friend void PrintTo(const TSplitCase& C, std::ostream* Os) { *Os << C.Name; }
};

class StringListSplit : public ::testing::TestWithParam<TSplitCase> {
 protected:
  TTempDir Dir;
};

// Both lists start with a "left over" line, so a case passes only if SetText and LoadFromFile
// replace what the list held. For the Empty case this means ending with no lines at all, not with
// the old one.
TEST_P(StringListSplit, TextAndFileGiveTheseLines) {
  vcl::TStringList FromText;
  FromText.Add("left over");
  FromText.SetText(GetParam().Bytes);
  EXPECT_EQ(Lines(FromText), GetParam().Lines);

  // Each parameter gets its own fixture and so its own TTempDir, so one case's file never meets
  // another's.
  const std::string File = Dir / "in.txt";
  WriteBytes(File, GetParam().Bytes);
  vcl::TStringList FromFile;
  FromFile.Add("left over");
  FromFile.LoadFromFile(File);
  EXPECT_EQ(Lines(FromFile), GetParam().Lines);
}

// Each case pairs raw bytes with the lines expected. CR LF, a lone CR and a lone LF each end one
// line. A break at the very end adds no empty line. Every other byte stays in its line, blanks,
// nulls and high bytes included. For example, "a\n\rb" gives "a", "", "b", because LF then CR
// counts as two breaks and not one.
const TSplitCase SplitCases[] = {
    {"Empty", "", {}},
    {"NoBreak", "abc", {"abc"}},
    {"CrLfEndsLine", "a\r\nb", {"a", "b"}},
    {"CrAloneEndsLine", "a\rb", {"a", "b"}},
    {"LfAloneEndsLine", "a\nb", {"a", "b"}},
    {"FinalCrLfAddsNoLine", "a\r\nb\r\n", {"a", "b"}},
    {"FinalCrAddsNoLine", "a\r", {"a"}},
    {"FinalLfAddsNoLine", "a\n", {"a"}},
    {"LoneBreakIsOneEmptyLine", "\r\n", {""}},
    {"TwoCrLfAreTwoEmptyLines", "\r\n\r\n", {"", ""}},
    {"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
    {"CrCrLfIsTwoBreaks", "a\r\r\nb", {"a", "", "b"}},
    {"DoubleLfKeepsEmptyLine", "a\n\nb\n", {"a", "", "b"}},
    {"MixedBreaks", "one\r\ntwo\rthree\nfour", {"one", "two", "three", "four"}},
    {"BlanksKept", "  a \t\r\n\t", {"  a \t", "\t"}},
    {"BytesKept", "x\0y\x80\xe4\xff\r\n\0\r\n"s, {"x\0y\x80\xe4\xff"s, "\0"s}},
};

// The generator makes each case's Name the test's suffix, so a failure reads as
// Table/StringListSplit.TextAndFileGiveTheseLines/MixedBreaks; the names must stay unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StringListSplit, ::testing::ValuesIn(SplitCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- writing: text and file give these bytes

struct TJoinCase {
  const char* Name;
  std::vector<std::string> Lines;
  std::string Bytes;
  friend void PrintTo(const TJoinCase& C, std::ostream* Os) { *Os << C.Name; }
};

class StringListJoin : public ::testing::TestWithParam<TJoinCase> {
 protected:
  TTempDir Dir;
};

// Text() and SaveToFile must give the same bytes. Every line gets CR LF after it, the last and
// empty ones too. A CR or LF inside a line is written as it is.
TEST_P(StringListJoin, TextAndFileHoldTheseBytes) {
  vcl::TStringList L = ListOf(GetParam().Lines);
  EXPECT_EQ(L.Text(), GetParam().Bytes);

  const std::string File = Dir / "out.txt";
  L.SaveToFile(File);
  EXPECT_EQ(ReadBytes(File), GetParam().Bytes);
}

// Splitting does not always undo joining. The bytes of "BreakInsideALineIsKept" would read back as
// "a", "b", "c", "": four lines, not the two that were saved.
const TJoinCase JoinCases[] = {
    {"NoLinesNoBytes", {}, ""},
    {"EmptyLineIsABreak", {""}, "\r\n"},
    {"LastLineGetsABreak", {"a"}, "a\r\n"},
    {"EveryLineGetsABreak", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"BytesAsTheyAre", {"x\0y\x80\xff"s, "\xe4"}, "x\0y\x80\xff\r\n\xe4\r\n"s},
    {"BreakInsideALineIsKept", {"a\nb", "c\r"}, "a\nb\r\nc\r\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, StringListJoin, ::testing::ValuesIn(JoinCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- whole files

class StringListFile : public ::testing::Test {
 protected:
  TTempDir Dir;
};

TEST_F(StringListFile, SaveReplacesALongerFileWhole) {
  const std::string File = Dir / "log.txt";
  // The old file holds 10002 bytes. Reading back exactly "short\r\n" shows SaveToFile truncates
  // the file and does not just overwrite its first bytes.
  WriteBytes(File, std::string(10000, 'x') + "\r\n");
  ListOf({"short"}).SaveToFile(File);
  EXPECT_EQ(ReadBytes(File), "short\r\n");
}

TEST_F(StringListFile, LoadThenSaveWritesCrLfBreaks) {
  const std::string File = Dir / "mixed.txt";
  // Loading these bytes gives "a", "b", "c", "", "d". Saving then ends each line with CR LF, even
  // the last one, which had no break.
  WriteBytes(File, "a\nb\rc\r\n\r\nd"s);
  vcl::TStringList L;
  L.LoadFromFile(File);
  L.SaveToFile(File);
  EXPECT_EQ(ReadBytes(File), "a\r\nb\r\nc\r\n\r\nd\r\n");
}

TEST_F(StringListFile, LoadOfMissingFileRaisesEFOpenError) {
  // The list must still hold "kept" after the failed load. So LoadFromFile must fail before it
  // clears anything, and its message must name the full path.
  vcl::TStringList L = ListOf({"kept"});
  const std::string File = Dir / "missing.txt";
  try {
    L.LoadFromFile(File);
    FAIL() << "no error";
  } catch (const vcl::EFOpenError& E) {
    EXPECT_NE(E.Message().find(File), std::string::npos) << E.Message();
  }
  EXPECT_EQ(Lines(L), std::vector<std::string>{"kept"});
}

TEST_F(StringListFile, LoadOfAFolderRaisesEFOpenError) {
  vcl::TStringList L;
  EXPECT_THROW(L.LoadFromFile(Dir.Path()), vcl::EFOpenError);
}

TEST_F(StringListFile, SaveIntoMissingFolderRaisesEFCreateErrorAndCreatesNothing) {
  // Both levels of "no/such" are missing. SaveToFile must not create folders, and the temporary
  // folder must be left empty.
  const fs::path Missing = Dir / "no/such";
  const std::string File = (Missing / "out.txt").string();
  try {
    ListOf({"a"}).SaveToFile(File);
    FAIL() << "no error";
  } catch (const vcl::EFCreateError& E) {
    EXPECT_NE(E.Message().find(File), std::string::npos) << E.Message();
  }
  EXPECT_FALSE(fs::exists(Dir / "no"));
  EXPECT_TRUE(fs::is_empty(Dir.Path()));
}

TEST_F(StringListFile, SaveOverAFolderRaisesEFCreateError) {
  fs::create_directory(Dir / "sub");
  EXPECT_THROW(ListOf({"a"}).SaveToFile(Dir / "sub"), vcl::EFCreateError);
  EXPECT_TRUE(fs::is_directory(Dir / "sub"));
}

// Permission bits that grant no write make a file read-only for root as well.
TEST_F(StringListFile, SaveOverReadOnlyFileRaisesEFCreateErrorAndKeepsContent) {
  const std::string File = Dir / "readonly.txt";
  WriteBytes(File, "old\r\ncontent\r\n");
  // ASSERT rather than EXPECT: if chmod fails, the file stays writable and the rest of the test
  // would prove nothing.
  ASSERT_EQ(::chmod(File.c_str(), 0444), 0);

  EXPECT_THROW(ListOf({"new"}).SaveToFile(File), vcl::EFCreateError);
  EXPECT_EQ(ReadBytes(File), "old\r\ncontent\r\n");
  // The mode is still 0444 afterwards, so the save did not change the permissions to get its write
  // through.
  EXPECT_EQ(fs::status(File).permissions(), fs::perms(0444));
}

}  // namespace
