// The two wire formats and the spool, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "JournalSupport.h"
#include "journal/JournalEntry.h"
#include "journal/JournalFormat.h"
#include "journal/JournalSpool.h"
#include "hub/ExceptRecord.h"
#include "vcl/core/Freeze.h"
#include "support/TempFiles.h"

namespace journaltest {
namespace {

using vmJournal::TJournalEntry;

// One value for the QUARVEL_MESSAGE field and the form the native writer is expected to give it;
// BinaryForm means the field goes out as its name, a line break, an eight-byte length and the raw
// bytes, rather than NAME=value.
struct TValueCase {
  const char* Name;
  std::string Value;
  bool BinaryForm;
};

class NativeValue : public ::testing::TestWithParam<TValueCase> {};

// The parameter's field sits between two plain fields, so the expected bytes also show that the
// value's form does not spill into its neighbours and that each field still ends in a line break.
TEST_P(NativeValue, IsWrittenInItsFormAndReadBackWhole) {
  TJournalEntry Entry;
  Entry.Add("MESSAGE", "before");
  Entry.Add("QUARVEL_MESSAGE", GetParam().Value);
  Entry.Add("PRIORITY", "3");
  std::string Bytes = vmJournal::FormatNative(Entry);
  std::string Length;
  // The length is the value's size as eight bytes, least significant first; for "line\n" (five
  // bytes) that is 05 followed by seven zero bytes.
  for (int I = 0; I < 8; ++I) Length += static_cast<char>((GetParam().Value.size() >> (8 * I)) & 0xff);
  // The cases show that a line break, alone, at the end or next to a NUL, selects the binary form,
  // while an empty value, an equals sign or multi-byte UTF-8 stay as NAME=value.
  std::string Expected = "MESSAGE=before\n" +
                         (GetParam().BinaryForm ? "QUARVEL_MESSAGE\n" + Length + GetParam().Value
                                                : "QUARVEL_MESSAGE=" + GetParam().Value) +
                         "\nPRIORITY=3\n";
  EXPECT_EQ(Bytes, Expected);
  // Reading the bytes back must give the same fields as were added, including the NUL and the
  // trailing line break that only the binary form can carry.
  auto Back = vmJournal::ParseNative(Bytes);
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->Fields, Entry.Fields);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NativeValue,
    ::testing::Values(TValueCase{"Plain", "Boom", false}, TValueCase{"Empty", "", false},
                      TValueCase{"WithEqualsSign", "a=b", false},
                      TValueCase{"WithLineBreak", "first line\nsecond line", true},
                      TValueCase{"EndingInLineBreak", "line\n", true},
                      TValueCase{"WithNulAndLineBreak", std::string("a\0b\nc", 5), true},
                      TValueCase{"Utf8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Every proper prefix of a binary-form entry, from one byte up to one byte short, must be refused
// rather than read as a shorter entry; a cut inside the length, the value or the final line break
// all count.
TEST(NativeFormat, CutBytesAreRefused) {
  TJournalEntry Entry;
  Entry.Add("QUARVEL_STACK", "frame 1\nframe 2");
  std::string Bytes = vmJournal::FormatNative(Entry);
  for (std::size_t Cut = 1; Cut < Bytes.size(); ++Cut)
    EXPECT_FALSE(vmJournal::ParseNative(Bytes.substr(0, Cut))) << Cut;
}

TEST(SyslogFormat, HeaderStructuredDataAndMessage) {
  TJournalEntry Entry;
  Entry.Add("MESSAGE", "Boom \"x\"");
  Entry.Add("PRIORITY", "3");
  Entry.Add("SYSLOG_FACILITY", "1");
  Entry.Add("SYSLOG_IDENTIFIER", "my app");
  Entry.Add("SYSLOG_PID", "42");
  Entry.Add("SYSLOG_TIMESTAMP", "2026-12-12T10:00:00.000001Z");
  Entry.Add("QUARVEL_MESSAGE", "Boom \"x\" [1] \\ end");
  Entry.Add("QUARVEL_STACK", "#0 f()\n#1 g()");
  std::string Bytes = vmJournal::FormatSyslog(Entry, "desk-1");
  // The PRI of 11 is facility 1 times 8 plus severity 3; the identifier loses its space ("my app"
  // becomes "myapp"); the QUARVEL_ prefix is dropped from parameter names; quote, backslash and
  // closing bracket are escaped while '[' and the stack's line break are not; the MESSAGE field
  // follows the byte order mark as the free-form message.
  EXPECT_EQ(Bytes,
            "<11>1 2026-12-12T10:00:00.000001Z desk-1 myapp 42 exception [quarvel@32473 "
            "MESSAGE=\"Boom \\\"x\\\" [1\\] \\\\ end\" STACK=\"#0 f()\n#1 g()\"] \xEF\xBB\xBF"
            "Boom \"x\"");
  // ParseSyslog undoes the escapes, so the parameters come back exactly as they were added.
  auto M = ParseSyslog(Bytes);
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Params["MESSAGE"], "Boom \"x\" [1] \\ end");
  EXPECT_EQ(M->Params["STACK"], "#0 f()\n#1 g()");
}

// With no host name, identifier, pid or timestamp, each header field is the nil value "-", yet the
// structured-data element is still written, without parameters, and the byte order mark still
// opens an empty message.
TEST(SyslogFormat, EmptyHeaderFieldsAreNil) {
  TJournalEntry Entry;
  Entry.Add("PRIORITY", "3");
  EXPECT_EQ(vmJournal::FormatSyslog(Entry, ""), "<11>1 - - - - exception [quarvel@32473] \xEF\xBB\xBF");
}

// ---- the RFC 5424 form, held to the grammar

// The check every received datagram goes through must itself catch each fault.
TEST(Rfc5424Check, PassesWellFormedMessagesAndNamesEachFault) {
  // The UTF-8 byte order mark that must open any non-empty message.
  const std::string Bom = "\xEF\xBB\xBF";
  // A well-formed message that uses every escape a parameter value allows, a multi-byte character,
  // an empty value and a non-ASCII message.
  const std::string Good = "<11>1 2026-12-12T10:00:00.000001Z desk-1 app 42 exception [quarvel@32473 A=\"q \\\" b "
                           "\\\\ c \\] \xC3\xA9\" B=\"\"] " + Bom + "message \xE2\x82\xAC";
  EXPECT_EQ(Rfc5424Problem(Good), "");
  // The smallest form: PRI 0 and every later field nil, structured data included.
  EXPECT_EQ(Rfc5424Problem("<0>1 - - - - - -"), "");
  // A numeric time offset in place of Z, and two structured-data elements side by side with no
  // message after them.
  EXPECT_EQ(Rfc5424Problem("<191>1 2026-12-12T10:00:00+01:00 h a p m [x@1][y@2 N=\"v\"]"), "");
  struct TBad {
    const char* Name;
    std::string Bytes;
  };
  // Each entry breaks one rule at its edge: PRI 192 is one past 191, and a host of 256, an app
  // name of 49, a message id of 33 and a parameter name of 33 characters are each one past their
  // limit; seven fraction digits are one past six.
  const TBad Bad[] = {
      {"PriTooHigh", "<192>1 - - - - - -"},
      {"PriLeadingZero", "<011>1 - - - - - -"},
      {"Version2", "<11>2 - - - - - -"},
      {"MonthThirteen", "<11>1 2026-13-12T10:00:00Z - - - - -"},
      {"SevenFractionDigits", "<11>1 2026-12-12T10:00:00.1234567Z - - - - -"},
      {"NoOffset", "<11>1 2026-12-12T10:00:00 - - - - -"},
      {"HostTooLong", "<11>1 - " + std::string(256, 'h') + " - - - -"},
      {"AppNameTooLong", "<11>1 - - " + std::string(49, 'a') + " - - -"},
      {"MsgIdTooLong", "<11>1 - - - - " + std::string(33, 'm') + " -"},
      {"NoStructuredData", "<11>1 - - - - -"},
      {"SdIdWithoutEnterpriseNumber", "<11>1 - - - - - [x@y]"},
      {"SdIdTwice", "<11>1 - - - - - [x@1][x@1]"},
      {"ParamNameTooLong", "<11>1 - - - - - [x@1 " + std::string(33, 'n') + "=\"v\"]"},
      {"BracketNotEscaped", "<11>1 - - - - - [x@1 N=\"a]b\"]"},
      {"BackslashEscapingNothing", "<11>1 - - - - - [x@1 N=\"a\\b\"]"},
      {"ValueNotUtf8", "<11>1 - - - - - [x@1 N=\"\xC3\"]"},
      {"ValueWithSurrogate", "<11>1 - - - - - [x@1 N=\"\xED\xA0\x80\"]"},
      {"ValueOverlong", "<11>1 - - - - - [x@1 N=\"\xC0\xAF\"]"},
      {"ElementNotClosed", "<11>1 - - - - - [x@1 N=\"v\""},
      {"MessageWithoutBom", "<11>1 - - - - - - message"},
      {"MessageNotUtf8", "<11>1 - - - - - - " + Bom + "\xFF"},
      {"LongerThanTheRelayTakes", "<11>1 - - - - - - " + Bom + std::string(RelayMessageSize, 'm')},
  };
  // Rfc5424Problem gives an empty string only for a well-formed message, so each fault must
  // produce some description; the name is printed to show which case passed when it should not
  // have.
  for (const TBad& B : Bad) EXPECT_NE(Rfc5424Problem(B.Bytes), "") << B.Name;
}

// Bytes that may not be valid UTF-8, and Valid, the text expected once each invalid part is
// replaced.
struct TUtf8Case {
  const char* Name;
  std::string Bytes;
  std::string Valid;
  friend void PrintTo(const TUtf8Case& C, std::ostream* Os) { *Os << C.Name; }
};

class InvalidUtf8 : public ::testing::TestWithParam<TUtf8Case> {};

// Replaced before the value is escaped and cut: one U+FFFD for each maximal part that
// is no character, in the structured data and in the message.
TEST_P(InvalidUtf8, IsReplacedBeforeFormatting) {
  // Checked directly, then through the syslog writer, once as the message and once inside a
  // parameter.
  EXPECT_EQ(vmJournal::ValidUtf8(GetParam().Bytes), GetParam().Valid);
  TJournalEntry Entry;
  Entry.Add("MESSAGE", GetParam().Bytes);
  Entry.Add("PRIORITY", "3");
  // The leading ']' must be escaped on the way out and unescaped on the way in, so the parameter
  // shows that replacement and escaping both happen and that neither disturbs the other.
  Entry.Add("QUARVEL_REMARK", "]" + GetParam().Bytes);
  auto M = ParseSyslog(vmJournal::FormatSyslog(Entry, "desk-1"));
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Params["REMARK"], "]" + GetParam().Valid);
  EXPECT_EQ(M->Message, GetParam().Valid);
}

// U+FFFD, the replacement character, in its three UTF-8 bytes.
#define QV_FFFD "\xEF\xBF\xBD"
// Traced: C0 can never start a character, so C0 AF gives two replacements; ED allows only 80 to 9F
// next, so ED A0 80 gives three; F4 allows only 80 to 8F next, so F4 90 80 80 gives four; E2 82 is
// one cut-short character, giving one replacement whether the text ends there or a 'z' follows.
INSTANTIATE_TEST_SUITE_P(
    Bytes, InvalidUtf8,
    ::testing::Values(TUtf8Case{"Valid", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
                      TUtf8Case{"LoneContinuation", "a\x80" "b", "a" QV_FFFD "b"},
                      TUtf8Case{"CutAtTheEnd", "a\xE2\x82", "a" QV_FFFD},
                      TUtf8Case{"CutBeforeAnAsciiCharacter", "\xE2\x82z", QV_FFFD "z"},
                      TUtf8Case{"Overlong", "\xC0\xAF", QV_FFFD QV_FFFD},
                      TUtf8Case{"Surrogate", "\xED\xA0\x80", QV_FFFD QV_FFFD QV_FFFD},
                      TUtf8Case{"PastU10FFFF", "\xF4\x90\x80\x80", QV_FFFD QV_FFFD QV_FFFD QV_FFFD},
                      TUtf8Case{"Latin1", "caf\xE9!", "caf" QV_FFFD "!"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
#undef QV_FFFD

// A remark value, and Kept, what the parser returns after the writer has escaped and cut it.
struct TCapCase {
  const char* Name;
  std::string Value;
  std::string Kept;  // what arrives, unescaped
  friend void PrintTo(const TCapCase& C, std::ostream* Os) { *Os << C.Name; }
};

class EscapedValue : public ::testing::TestWithParam<TCapCase> {};

// The bound holds for what is sent: the escaped value, cut at a whole character and
// never between a backslash and what it escapes.
TEST_P(EscapedValue, IsCutToItsBoundAfterEscaping) {
  TJournalEntry Entry;
  Entry.Add("PRIORITY", "3");
  Entry.Add("QUARVEL_REMARK", GetParam().Value);
  const std::string Bytes = vmJournal::FormatSyslog(Entry, "desk-1");
  auto M = ParseSyslog(Bytes);
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Params["REMARK"], GetParam().Kept);
  // The value starts right after the eight characters REMARK=" and, as the only parameter, ends at
  // the last closing quote before the bracket; that span is the escaped form, which is what the
  // bound is checked against.
  const std::size_t Start = Bytes.find("REMARK=\"") + 8, End = Bytes.rfind("\"]");
  EXPECT_LE(End - Start, vmJournal::MaxValueBytes);
}

// The cases pin the escaped bound at 8192 bytes: 8192 x's fit whole; 4096 quotes escape to exactly
// 8192; 8191 x's plus a ']' would need 8193, so the whole escape pair goes; "a" plus 4096 two-byte
// characters is 8193 bytes, so the last character goes whole.
INSTANTIATE_TEST_SUITE_P(
    Values, EscapedValue,
    ::testing::Values(TCapCase{"FitsWhole", std::string(8192, 'x'), std::string(8192, 'x')},
                      TCapCase{"QuotesTwiceAsLongEscaped", std::string(6000, '"'), std::string(4096, '"')},
                      TCapCase{"EscapeNotSplit", std::string(8191, 'x') + "]", std::string(8191, 'x')},
                      TCapCase{"CharacterNotSplit", "a" + [] {
                                 std::string S;
                                 for (int I = 0; I < 4096; ++I) S += "\xC3\xA9";
                                 return S;
                               }(),
                               "a" + [] {
                                 std::string S;
                                 for (int I = 0; I < 4095; ++I) S += "\xC3\xA9";
                                 return S;
                               }()}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Every field at its longest, of characters that escape: one datagram the relay takes,
// with every parameter there, each the start of its value, and the version capped.
TEST(SyslogFormat, LongestEntryFitsTheRelayWithItsStructuredDataWhole) {
  // Each record field is 9000 quotes, 18000 bytes once escaped, and the message is 10000 bytes of
  // two-byte characters, all far past the value bound and the relay's datagram size.
  vmJournal::TEntryValues V;
  for (auto& Field : V.Record) Field = std::string(9000, '"');
  for (int I = 0; I < 5000; ++I) V.Message += "\xC3\xA9";
  V.Timestamp = "2026-12-13T10:00:00.000001Z";
  V.Pid = "42";
  V.Tid = "43";
  V.Type = std::string(9000, 'T');
  V.Group = vmJournal::GroupingKey("C", "N", "T", "");
  VmExcept::TFieldSelection All;
  // Member-function pointers turn on each of the eight field switches, so every record field the
  // selection controls is composed into the entry.
  for (void (VmExcept::TFieldSelection::*Set)(bool) :
       {&VmExcept::TFieldSelection::SetWriteCurrDate, &VmExcept::TFieldSelection::SetWriteCurrTime,
        &VmExcept::TFieldSelection::SetWriteUserName, &VmExcept::TFieldSelection::SetWriteExeName,
        &VmExcept::TFieldSelection::SetWriteObjClass, &VmExcept::TFieldSelection::SetWriteComponent,
        &VmExcept::TFieldSelection::SetWriteExceptMsg, &VmExcept::TFieldSelection::SetWriteUserRemark})
    (All.*Set)(true);
  vmJournal::TEntrySource Source;
  Source.Identifier = "app";
  // A 20000-byte version must come out of ComposeEntry cut to exactly MaxValueBytes, as the check
  // below shows.
  Source.Version = std::string(20000, 'v');
  // Two thousand frames, each with a ']' that escapes to two bytes, so the stack too has to be cut
  // after escaping.
  for (int I = 0; I < 2000; ++I) Source.Stack += "#" + std::to_string(I) + " f[]\n";
  const TJournalEntry Entry = vmJournal::ComposeEntry(V, All, Source);
  EXPECT_EQ(Entry.Value("QUARVEL_VERSION"), std::string(vmJournal::MaxValueBytes, 'v'));

  const std::string Bytes = vmJournal::FormatSyslog(Entry, "desk-1");
  // The whole datagram must fit what the relay takes even though every field was oversized.
  EXPECT_LE(Bytes.size(), RelayMessageSize);
  auto M = ParseSyslog(Bytes);
  ASSERT_TRUE(M);
  // Thirteen parameters, and the size check makes them exactly these: none dropped to make room
  // and no others added.
  const char* Names[] = {"TID", "DATE", "TIME", "USER", "APPLICATION", "CLASS", "COMPONENT", "MESSAGE",
                         "REMARK", "VERSION", "EXCEPTION_TYPE", "STACK", "GROUP"};
  EXPECT_EQ(M->Params.size(), std::size(Names));
  for (const char* Name : Names) {
    ASSERT_TRUE(M->Params.contains(Name)) << Name;
    const std::string& Sent = M->Params[Name];
    const std::string Full = Entry.Value(std::string("QUARVEL_") + Name);
    // Each sent value must be a non-empty prefix of its full value, so cutting keeps the start of
    // every parameter rather than dropping some to make room for others.
    EXPECT_TRUE(Full.starts_with(Sent)) << Name;
    EXPECT_FALSE(Sent.empty()) << Name;
  }
  // The grouping key and thread id are short, so they must arrive whole.
  EXPECT_EQ(M->Params["GROUP"], V.Group);
  EXPECT_EQ(M->Params["TID"], "43");
  EXPECT_FALSE(M->Message.empty());
  EXPECT_TRUE(V.Message.starts_with(M->Message));
}

// Keys are 16 characters and the same inputs always give the same key; component and exception
// type each change it.
TEST(GroupingKey, FollowsClassComponentTypeAndTopFramesOnly) {
  using vmJournal::GroupingKey;
  std::string Key = GroupingKey("TButton", "Button1", "vcl::Exception", "");
  EXPECT_EQ(Key.size(), 16u);
  EXPECT_EQ(Key, GroupingKey("TButton", "Button1", "vcl::Exception", ""));
  EXPECT_NE(Key, GroupingKey("TButton", "Button2", "vcl::Exception", ""));
  EXPECT_NE(Key, GroupingKey("TButton", "Button1", "vcl::EConvertError", ""));
  // Parts do not run into each other.
  EXPECT_NE(GroupingKey("AB", "C", "", ""), GroupingKey("A", "BC", "", ""));
  // Five frames, #0 to #4: a change in frame #1 changes the key, while anything from frame #5 on
  // does not.
  std::string Top = "#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n";
  EXPECT_NE(GroupingKey("T", "C", "E", Top), GroupingKey("T", "C", "E", "#0 a\n#1 x\n#2 c\n#3 d\n#4 e\n"));
  EXPECT_EQ(GroupingKey("T", "C", "E", Top + "#5 main"), GroupingKey("T", "C", "E", Top + "#5 other"));
}

// Every freeze is one fault wherever it stood and however long it lasted; the entry that
// says the application answers again groups apart from it, and an exception of the
// application's own is no freeze's.
TEST(GroupingKey, FreezesGroupByKindNeverByFramesOrDuration) {
  using vmJournal::FreezeGroupingKey;
  // Two freezes that differ in duration, frames and module must still share one key.
  const vcl::EFreeze Here("The application has not responded for 1 s\n#0 app+0x10", "#0 app+0x10");
  const vcl::EFreeze There("The application has not responded for 7 s\n#0 lib.so+0x99\n#1 app+0x20",
                           "#0 lib.so+0x99\n#1 app+0x20");
  // Two recoveries that differ only in how long the freeze lasted share a key of their own.
  const vcl::EFreezeEnded Again("Responding again after 3.1 s"), Later("Responding again after 9.0 s");
  const std::string Key = FreezeGroupingKey(&Here);
  EXPECT_EQ(Key.size(), 16u);
  EXPECT_EQ(Key, FreezeGroupingKey(&There));
  EXPECT_EQ(FreezeGroupingKey(&Again), FreezeGroupingKey(&Later));
  EXPECT_NE(Key, FreezeGroupingKey(&Again));
  // Differs from an ordinary exception key built from the freeze's class and type, so freezes
  // cannot fall into an exception group.
  EXPECT_NE(Key, vmJournal::GroupingKey("Freeze", "", "vcl::Exception", ""));
  // A plain exception with a freeze's wording is no freeze and gets no freeze key, nor does a null
  // pointer.
  const vcl::Exception Own("The application has not responded for 1 s");
  EXPECT_EQ(FreezeGroupingKey(&Own), "");
  EXPECT_EQ(FreezeGroupingKey(nullptr), "");
}

// An entry holding only a MESSAGE, which the spool tests use to tell entries apart.
TJournalEntry Numbered(const std::string& Text) {
  TJournalEntry E;
  E.Add("MESSAGE", Text);
  return E;
}

// Everything the spool holds, sent and taken.
std::vector<std::string> Drain(const std::string& Path, vmJournal::TSpoolFlush* Result = nullptr) {
  // The sender accepts every entry, so one flush sends all it can read, and Sent records their
  // messages in the order they went.
  std::vector<std::string> Sent;
  auto R = vmJournal::SpoolFlush(Path, [&](const TJournalEntry& E) {
    Sent.push_back(E.Value("MESSAGE"));
    return true;
  });
  if (Result) *Result = R;
  return Sent;
}

// Each message holds a line break, so every spooled entry is in the native binary form.
TEST(Spool, KeepsOrderSendsUntilRefusedAndGoesWhenEmpty) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  for (int I = 0; I < 5; ++I) {
    TJournalEntry E;
    E.Add("MESSAGE", "entry " + std::to_string(I) + "\nline");
    ASSERT_TRUE(vmJournal::SpoolAppend(Path, E));
  }
  EXPECT_EQ(vmJournal::SpoolCount(Path), 5);
  std::vector<std::string> Sent;
  // The sender refuses the third entry; the flush stops there, and the refused entry stays spooled
  // with those after it.
  auto Send = [&](const TJournalEntry& E) {
    if (Sent.size() == 2) return false;
    Sent.push_back(E.Value("MESSAGE"));
    return true;
  };
  EXPECT_EQ(vmJournal::SpoolFlush(Path, Send).Sent, 2);
  EXPECT_EQ(vmJournal::SpoolCount(Path), 3);
  Sent.clear();
  // A second flush starts at the refused entry, and emptying the spool removes its file.
  EXPECT_EQ(vmJournal::SpoolFlush(Path, [&](const TJournalEntry& E) {
              Sent.push_back(E.Value("MESSAGE"));
              return true;
            }).Sent,
            3);
  EXPECT_EQ(Sent, (std::vector<std::string>{"entry 2\nline", "entry 3\nline", "entry 4\nline"}));
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST(Spool, RecordCutShortByACrashIsDroppedTheRestKept) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  TJournalEntry E;
  E.Add("MESSAGE", "whole");
  ASSERT_TRUE(vmJournal::SpoolAppend(Path, E));
  std::string Bytes = quarvel_test::ReadBytes(Path);
  // A whole copy of the record followed by the same record less its last three bytes, as a crash
  // during the second append would leave it.
  quarvel_test::WriteBytes(Path, Bytes + Bytes.substr(0, Bytes.size() - 3));
  vmJournal::TSpoolFlush Result;
  EXPECT_EQ(Drain(Path, &Result), std::vector<std::string>{"whole"});
  EXPECT_EQ(Result.Damaged, 1);
  EXPECT_TRUE(Result.Empty);
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST(Spool, IsBoundedAndRefusesBeyondItsLimit) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  TJournalEntry E;
  E.Add("MESSAGE", std::string(64 * 1024, 'm'));
  int Kept = 0;
  while (vmJournal::SpoolAppend(Path, E)) ++Kept;
  // Each record is 65536 message bytes, nine for "MESSAGE=" and its line break, and eight that
  // precede the entry in the spool, so the count of appends that succeed is SpoolLimit divided by
  // that size.
  EXPECT_EQ(Kept, static_cast<int>(vmJournal::SpoolLimit / (64 * 1024 + 8 + 9)));
  EXPECT_LE(std::filesystem::file_size(Path), static_cast<std::uintmax_t>(vmJournal::SpoolLimit));
  EXPECT_EQ(vmJournal::SpoolCount(Path), Kept);
}

// One way of damaging the spool, given a name for the printed test.
struct TDamage {
  const char* Name;
  // Spools entry 0 to 4 at Path, one of them damaged on the disk.
  std::function<void(const std::string& Path)> Make;
  friend void PrintTo(const TDamage& D, std::ostream* Os) { *Os << D.Name; }
};

// Spools entries 0 to 4 and changes the file's bytes around entry 2's.
void Spooled(const std::string& Path, const std::function<void(std::string& Bytes, std::size_t Entry)>& Change) {
  for (int I = 0; I < 5; ++I) ASSERT_TRUE(vmJournal::SpoolAppend(Path, Numbered("entry " + std::to_string(I))));
  std::string Bytes = quarvel_test::ReadBytes(Path);
  const std::size_t At = Bytes.find("MESSAGE=entry 2\n");
  ASSERT_NE(At, std::string::npos);
  Change(Bytes, At);
  quarvel_test::WriteBytes(Path, Bytes);
}

class DamagedSpool : public ::testing::TestWithParam<TDamage> {};

// One damaged record is skipped; those before and after it are sent, in order.
TEST_P(DamagedSpool, LosesOnlyTheDamagedRecord) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  GetParam().Make(Path);
  // The damaged record is not counted.
  EXPECT_EQ(vmJournal::SpoolCount(Path), 4);
  vmJournal::TSpoolFlush Result;
  EXPECT_EQ(Drain(Path, &Result), (std::vector<std::string>{"entry 0", "entry 1", "entry 3", "entry 4"}));
  EXPECT_EQ(Result.Damaged, 1);
  EXPECT_TRUE(Result.Empty);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSpool,
    ::testing::Values(
        // The four bytes before the entry's text hold (the low half of) its length.
        TDamage{"LengthAllOnes",
                [](const std::string& P) {
                  // At-8 is the length's lowest byte, since it is little-endian, so these four
                  // bytes are its low half.
                  Spooled(P, [](std::string& B, std::size_t At) { B.replace(At - 8, 4, "\xFF\xFF\xFF\xFF"); });
                }},
        TDamage{"LengthOneShort", [](const std::string& P) { Spooled(P, [](std::string& B, std::size_t At) { --B[At - 8]; }); }},
        TDamage{"ByteOfTheEntryChanged",
                [](const std::string& P) { Spooled(P, [](std::string& B, std::size_t At) { B[At + 8] = 'd'; }); }},
        // A crash in the middle of a write, and more appended after it.
        TDamage{"CutThenAppendedTo",
                [](const std::string& P) {
                  // Entry 2 loses its last three bytes, and the two appends that follow start
                  // after the cut, so the flush has to find them beyond a record that ends too
                  // soon.
                  for (int I = 0; I < 3; ++I)
                    ASSERT_TRUE(vmJournal::SpoolAppend(P, Numbered("entry " + std::to_string(I))));
                  std::filesystem::resize_file(P, std::filesystem::file_size(P) - 3);
                  for (int I = 3; I < 5; ++I)
                    ASSERT_TRUE(vmJournal::SpoolAppend(P, Numbered("entry " + std::to_string(I))));
                }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Writers in other processes append while a flush sends slowly (a socket's reader that
// takes a moment for each entry): no append waits for the flush, none is lost, none is
// sent twice, and each writer's entries keep their order.
TEST(Spool, ProcessesAppendWhileAFlushSendsAndLoseNothing) {
  // Three forked writers each append sixty entries one millisecond apart, while the parent sends
  // each entry three milliseconds after taking it, so appends keep arriving during every flush.
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  constexpr int Writers = 3, Each = 60;
  std::vector<pid_t> Children;
  for (int W = 0; W < Writers; ++W) {
    const pid_t Pid = ::fork();
    if (Pid == 0) {
      ::alarm(60);
      int Failed = 0;
      for (int I = 0; I < Each; ++I) {
        try {
          if (!vmJournal::SpoolAppend(Path, Numbered(std::to_string(W) + "-" + std::to_string(I)))) ++Failed;
        } catch (...) {
          ++Failed;
        }
        ::usleep(1000);
      }
      ::_exit(Failed == 0 ? 0 : 1);
    }
    Children.push_back(Pid);
  }
  std::vector<std::string> Sent;
  auto Slowly = [&](const TJournalEntry& E) {
    ::usleep(3000);
    Sent.push_back(E.Value("MESSAGE"));
    return true;
  };
  int Running = Writers, Failed = 0;
  while (Running > 0) {
    // WNOHANG lets the parent keep flushing while writers are still running; each writer is reaped
    // once and its slot set to zero.
    vmJournal::SpoolFlush(Path, Slowly);
    for (pid_t& Pid : Children) {
      int Status = 0;
      if (Pid > 0 && ::waitpid(Pid, &Status, WNOHANG) == Pid) {
        Failed += WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? 0 : 1;
        Pid = 0;
        --Running;
      }
    }
  }
  // After the last writer ends, flushing continues until a flush reports the spool empty.
  while (!vmJournal::SpoolFlush(Path, Slowly).Empty) {
  }
  EXPECT_EQ(Failed, 0) << "a writer lost an append";
  std::vector<int> Next(Writers, 0);
  for (const std::string& M : Sent) {
    // The writer index is a single digit here, since there are three writers; Next holds each
    // writer's expected next number, so a skipped, repeated or reordered entry fails this check.
    const int W = M[0] - '0';
    EXPECT_EQ(M, std::to_string(W) + "-" + std::to_string(Next[static_cast<std::size_t>(W)]++)) << "out of order or twice";
  }
  EXPECT_EQ(Next, std::vector<int>(Writers, Each));
  EXPECT_FALSE(std::filesystem::exists(Path));
}

// An earlier version's spool: each entry's length (64-bit little-endian), then the entry.
std::string EarlierSpool(int Count) {
  std::string Bytes;
  for (int I = 0; I < Count; ++I) {
    const std::string Native = vmJournal::FormatNative(Numbered("earlier " + std::to_string(I)));
    for (int K = 0; K < 8; ++K) Bytes += static_cast<char>((Native.size() >> (8 * K)) & 0xff);
    Bytes += Native;
  }
  return Bytes;
}

// Its entries are read and sent first, in order, also when an entry was appended to it.
TEST(Spool, EarlierVersionsSpoolIsReadAndSentFirst) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  quarvel_test::WriteBytes(Path, EarlierSpool(3));
  ::chmod(Path.c_str(), 0600);
  EXPECT_EQ(vmJournal::SpoolCount(Path), 3);
  // An append to the older file must be counted with its three entries and sent after them.
  ASSERT_TRUE(vmJournal::SpoolAppend(Path, Numbered("now")));
  EXPECT_EQ(vmJournal::SpoolCount(Path), 4);
  vmJournal::TSpoolFlush Result;
  EXPECT_EQ(Drain(Path, &Result), (std::vector<std::string>{"earlier 0", "earlier 1", "earlier 2", "now"}));
  EXPECT_EQ(Result.Damaged, 0);
  // A fully read older spool leaves no copy behind.
  EXPECT_FALSE(std::filesystem::exists(Path + ".earlier"));
}

// What of it does not read (a record a crash cut short) is counted, and the file is kept
// aside as it was, never just removed.
TEST(Spool, EarlierVersionsSpoolThatDoesNotReadIsKeptAside) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  const std::string Old = EarlierSpool(3);
  // The last record loses three bytes, so only the first two can be read.
  const std::string Cut = Old.substr(0, Old.size() - 3);
  quarvel_test::WriteBytes(Path, Cut);
  vmJournal::TSpoolFlush Result;
  EXPECT_EQ(Drain(Path, &Result), (std::vector<std::string>{"earlier 0", "earlier 1"}));
  EXPECT_EQ(Result.Damaged, 1);
  ASSERT_TRUE(std::filesystem::exists(Path + ".earlier"));
  // The kept copy must hold the file's bytes exactly as found, the cut record included.
  EXPECT_EQ(quarvel_test::ReadBytes(Path + ".earlier"), Cut);
  EXPECT_FALSE(std::filesystem::exists(Path));
}

// Room that sent entries took is won back: a spool that is full but mostly sent still
// takes entries, up to its limit of entries not sent.
TEST(Spool, SentEntriesGiveTheirRoomBack) {
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool";
  const std::string Text(60 * 1024, 'm');
  int Kept = 0;
  while (vmJournal::SpoolAppend(Path, Numbered(Text + std::to_string(Kept)))) ++Kept;
  int Taken = 0;
  // The sender accepts the first Kept/2 entries and refuses the next one: with Kept of 10 it
  // accepts calls 1 to 5 and refuses the sixth, so five are sent.
  vmJournal::SpoolFlush(Path, [&](const TJournalEntry&) { return ++Taken <= Kept / 2; });
  int More = 0;
  while (vmJournal::SpoolAppend(Path, Numbered(Text + std::to_string(Kept + More)))) ++More;
  // Exactly as many new appends succeed as were sent, so room is freed for sent entries and the
  // limit still applies to those not sent.
  EXPECT_EQ(More, Kept / 2);
  EXPECT_LE(std::filesystem::file_size(Path), static_cast<std::uintmax_t>(vmJournal::SpoolLimit));
  const std::vector<std::string> Rest = Drain(Path);
  ASSERT_EQ(Rest.size(), static_cast<std::size_t>(Kept - Kept / 2 + More));
  // What is left starts at the first entry not sent and runs on through the new ones, in order.
  for (std::size_t I = 0; I < Rest.size(); ++I) EXPECT_EQ(Rest[I], Text + std::to_string(Kept / 2 + static_cast<int>(I)));
}

// ---- what another user of a shared folder may plant at the spool's name

// Runs Body in a child process with a bound on its time; true when it returned true.
bool Bounded(const std::function<bool()>& Body) {
  // In a forked child, a body that hangs is ended by the alarm after five seconds, and one that
  // throws counts as false; either way the parent's wait reports failure.
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::alarm(5);
    bool Ok = false;
    try {
      Ok = Body();
    } catch (...) {
    }
    ::_exit(Ok ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// A thing placed at the spool's name; NeedsRoot marks the case that must change a file's owner.
struct TPlanted {
  const char* Name;
  bool NeedsRoot;
  // Puts it at Path; Target is a file of the user's elsewhere.
  std::function<void(const std::string& Path, const std::string& Target)> Plant;
  friend void PrintTo(const TPlanted& P, std::ostream* Os) { *Os << P.Name; }
};

class PlantedSpool : public ::testing::TestWithParam<TPlanted> {};

// Nothing is written to it, read from it or sent from it, nothing waits on it, and the
// append's error names it.
TEST_P(PlantedSpool, IsLeftAlone) {
  // Cases that must chown to another user are skipped unless running as root.
  if (GetParam().NeedsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  quarvel_test::TTempDir Dir;
  const std::string Path = Dir / "Quarvel.spool", Target = Dir / "profile";
  quarvel_test::WriteBytes(Target, "export PATH\n");
  GetParam().Plant(Path, Target);
  struct stat Before {};
  // lstat describes a link itself rather than its target, so a link replaced or followed would
  // show.
  ASSERT_EQ(::lstat(Path.c_str(), &Before), 0);
  TJournalEntry E;
  E.Add("MESSAGE", "secret");

  // The append passes only by throwing a vcl::Exception whose message contains the path; returning
  // normally, or any other exception, fails.
  EXPECT_TRUE(Bounded([&] {
    try {
      vmJournal::SpoolAppend(Path, E);
    } catch (const vcl::Exception& X) {
      return X.Message().find(Path) != std::string::npos;
    }
    return false;
  }));
  // Running inside Bounded means opening a pipe that has no writer, which could block, fails the
  // test rather than hanging it.
  EXPECT_TRUE(Bounded([&] {
    bool Called = false;
    const int Sent = vmJournal::SpoolFlush(Path, [&](const TJournalEntry&) { return Called = true; }).Sent;
    return Sent == 0 && !Called && vmJournal::SpoolCount(Path) == 0;
  }));
  struct stat After {};
  ASSERT_EQ(::lstat(Path.c_str(), &After), 0);
  // The planted object must be unchanged in identity, size and mode, and the file a link points to
  // keeps its content.
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(After.st_size, Before.st_size);
  EXPECT_EQ(After.st_mode, Before.st_mode);
  EXPECT_EQ(quarvel_test::ReadBytes(Target), "export PATH\n");
}

// A named pipe, a link to the user's own file, a folder, a file anyone may write, and a file owned
// by uid and gid 65534.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedSpool,
    ::testing::Values(
        TPlanted{"Pipe", false, [](const std::string& P, const std::string&) { ::mkfifo(P.c_str(), 0666); }},
        TPlanted{"Link", false,
                 [](const std::string& P, const std::string& T) { ASSERT_EQ(::symlink(T.c_str(), P.c_str()), 0); }},
        TPlanted{"Folder", false, [](const std::string& P, const std::string&) { ::mkdir(P.c_str(), 0777); }},
        TPlanted{"FileOthersMayWrite", false,
                 [](const std::string& P, const std::string&) {
                   quarvel_test::WriteBytes(P, "");
                   ::chmod(P.c_str(), 0666);
                 }},
        TPlanted{"AnotherUsersFile", true,
                 [](const std::string& P, const std::string&) {
                   quarvel_test::WriteBytes(P, "");
                   ASSERT_EQ(::chown(P.c_str(), 65534, 65534), 0);
                   ::chmod(P.c_str(), 0644);
                 }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A mode for the log folder, and whether the spool is expected to stay in that folder.
struct TFolderCase {
  const char* Name;
  mode_t Mode;
  bool Beside;  // the spool stays in the log's folder
  friend void PrintTo(const TFolderCase& C, std::ostream* Os) { *Os << C.Name; }
};

class SpoolPlace : public ::testing::TestWithParam<TFolderCase> {};

// Beside the log only in a folder nobody else may create names in; else in the user's
// state folder, which only the user may enter.
TEST_P(SpoolPlace, IsAFolderOfTheUsersAlone) {
  quarvel_test::TTempDir Dir;
  const std::string Logs = Dir / "logs", State = Dir / "state";
  ASSERT_EQ(::mkdir(Logs.c_str(), 0700), 0);
  // chmod after mkdir sets the mode exactly, whatever the umask would have taken from mkdir.
  ASSERT_EQ(::chmod(Logs.c_str(), GetParam().Mode), 0);
  // XDG_STATE_HOME is pointed at the test folder only for the SpoolFolder call, then restored or
  // removed, so other tests see the environment as it was.
  const char* Was = std::getenv("XDG_STATE_HOME");
  const std::string Saved = Was ? Was : "";
  ::setenv("XDG_STATE_HOME", State.c_str(), 1);
  const std::string Folder = vmJournal::SpoolFolder(Logs + "/");
  if (Was) ::setenv("XDG_STATE_HOME", Saved.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");

  // The state folder case gets quarvel/ under the state folder, which must be owned by the
  // effective user with mode exactly 0700.
  EXPECT_EQ(Folder, GetParam().Beside ? Logs + "/" : State + "/quarvel/");
  struct stat St {};
  ASSERT_EQ(::stat(Folder.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, ::geteuid());
  if (!GetParam().Beside) {
    EXPECT_EQ(St.st_mode & 07777, 0700u);
  }
}

// Only the owner may add names in 0755, so the spool stays beside the log; 01777 lets anyone
// create names, sticky or not, and 0775 lets the group do so, so both move the spool to the state
// folder.
INSTANTIATE_TEST_SUITE_P(Folders, SpoolPlace,
                         ::testing::Values(TFolderCase{"Own", 0755, true}, TFolderCase{"Sticky", 01777, false},
                                           TFolderCase{"GroupWritable", 0775, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace journaltest
