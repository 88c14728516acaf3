// The journal recorder against a real datagram socket the test binds: both formats,
// the spool when the socket is missing or full, and its link to a hub.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "HubFixture.h"
#include "JournalSupport.h"
#include "support/TempFiles.h"
#include "journal/JournalFormat.h"
#include "journal/JournalSpool.h"
#include "journal/vmJournal.h"
#include "support/TempFiles.h"
#include "vcl/core/FormFile.h"

namespace journaltest {
namespace {

namespace fs = std::filesystem;
using vmJournal::TVelmarJournal;

// Sees the dispatch between the file recorder and the journal recorder, and can
// release what a handler of a real application might release there.
class TTraceRecorder : public VmExcept::TLinkedRecorder {
 public:
  using VmExcept::TLinkedRecorder::TLinkedRecorder;
  void RecordException(vcl::TObject*) override {
    if (OnRecord) OnRecord();
  }
  std::function<void()> OnRecord;
  const vcl::TMetaClass& ClassType() const override { return vcl::TComponent::StaticClass(); }
};

class JournalRecorder : public hubtest::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    File = NewFileRecorder();
    Hub->SetLogFile(File);
    Hub->SetInhibit(true);
    Hub->SetActive(true);
    Button = NewButton("RaiseButton", "Boom");
    SocketPath = (Dir / "log.sock").string();
    Journal = NewJournal();
  }
  TVelmarJournal* NewJournal(vmJournal::TvmJournalFormat Format = vmJournal::jfSyslog) {
    auto* J = new TVelmarJournal(Form.get());
    J->SetFormat(Format);
    J->SetSocketPath(SocketPath);
    J->SetIdentifier("quarvel-test");
    J->SetAppVersion("1.2.3");
    J->SetVelmar(Hub);
    J->SetActive(true);
    return J;
  }
  void Raise(const std::string& Message) {
    delete Button;
    Button = NewButton("RaiseButton", Message);
    Button->Click();
  }
  std::string Spool() const { return (Dir / "Quarvel.spool").string(); }
  std::vector<std::string> Messages(TDatagramSocket& Socket) {
    std::vector<std::string> Out;
    while (auto D = Socket.Receive(50)) Out.push_back(ParseSyslog(*D) ? ParseSyslog(*D)->Message : "?");
    return Out;
  }

  vmFile::TVelmarFile* File = nullptr;
  vcl::TButton* Button = nullptr;
  TVelmarJournal* Journal = nullptr;
  std::string SocketPath;
};

TEST_F(JournalRecorder, SyslogEntryCarriesTheRecordAsTheFileLogHasIt) {
  TDatagramSocket Socket(SocketPath);
  Hub->SetUserRemark("remark with \"quotes\" and ] bracket");
  Button->Click();
  auto Datagram = Socket.Receive();
  ASSERT_TRUE(Datagram);
  auto M = ParseSyslog(*Datagram);
  ASSERT_TRUE(M) << *Datagram;
  EXPECT_EQ(M->SdId, "quarvel@32473");
  EXPECT_EQ(M->Message, "Boom");
  EXPECT_TRUE(M->Header.starts_with("<11>1 ")) << M->Header;
  EXPECT_NE(M->Header.find(" quarvel-test " + std::to_string(::getpid()) + " exception "), std::string::npos);

  auto Log = hubtest::ReadTextLog(Dir / "log.txt");
  ASSERT_EQ(Log.size(), 1u);
  const char* Names[] = {"DATE", "TIME", "USER", "APPLICATION", "CLASS", "COMPONENT", "MESSAGE", "REMARK"};
  for (int F = 0; F < VmExcept::FieldCount; ++F) {
    if (F == VmExcept::fdTime) continue;  // read a moment later, may have ticked
    EXPECT_EQ(M->Params[Names[F]], Log[0][static_cast<std::size_t>(F)]) << Names[F];
  }
  EXPECT_EQ(M->Params["CLASS"], "TButton");
  EXPECT_EQ(M->Params["COMPONENT"], "RaiseButton");
  EXPECT_EQ(M->Params["VERSION"], "1.2.3");
  EXPECT_EQ(M->Params["EXCEPTION_TYPE"], "vcl::Exception");
  EXPECT_EQ(M->Params["GROUP"], vmJournal::GroupingKey("TButton", "RaiseButton", "vcl::Exception", ""));
  EXPECT_FALSE(M->Params["TID"].empty());
  EXPECT_FALSE(M->Params.contains("STACK"));  // none captured: none written
}

// With stack capture on, the entry carries where it was thrown, and its grouping key
// follows the top frames.
TEST_F(JournalRecorder, CapturedStackIsCarriedAndGroupsTheEntry) {
  TDatagramSocket Socket(SocketPath);
  Journal->SetFormat(vmJournal::jfNative);
  vcl::Application->SetStackCapture(true);
  Button->Click();
  vcl::Application->SetStackCapture(false);
  auto Datagram = Socket.Receive();
  ASSERT_TRUE(Datagram);
  auto Entry = vmJournal::ParseNative(*Datagram);
  ASSERT_TRUE(Entry);
  const std::string Stack = Entry->Value("QUARVEL_STACK");
  EXPECT_TRUE(Stack.starts_with("#0 ")) << Stack;
  EXPECT_NE(Stack.find("Click"), std::string::npos) << "the button's click is on the way: " << Stack;
  EXPECT_EQ(Entry->Value("QUARVEL_GROUP"), vmJournal::GroupingKey("TButton", "RaiseButton", "vcl::Exception", Stack));
  EXPECT_NE(Entry->Value("QUARVEL_GROUP"), vmJournal::GroupingKey("TButton", "RaiseButton", "vcl::Exception", ""));
}

TEST_F(JournalRecorder, NativeEntryHasNamedFieldsAndKeepsLineBreaks) {
  TDatagramSocket Socket(SocketPath);
  Journal->SetFormat(vmJournal::jfNative);
  Journal->SetWriteUserName(false);
  Raise("two\nlines");
  auto Datagram = Socket.Receive();
  ASSERT_TRUE(Datagram);
  EXPECT_NE(Datagram->find("QUARVEL_MESSAGE\n"), std::string::npos);  // the binary-safe form
  auto Entry = vmJournal::ParseNative(*Datagram);
  ASSERT_TRUE(Entry);
  EXPECT_EQ(Entry->Value("MESSAGE"), "two\nlines");
  EXPECT_EQ(Entry->Value("QUARVEL_MESSAGE"), "two\nlines");
  EXPECT_EQ(Entry->Value("PRIORITY"), "3");
  EXPECT_EQ(Entry->Value("SYSLOG_IDENTIFIER"), "quarvel-test");
  EXPECT_EQ(Entry->Value("QUARVEL_CLASS"), "TButton");
  for (const auto& Field : Entry->Fields) EXPECT_NE(Field.first, "QUARVEL_USER");  // its flag is off
}

TEST_F(JournalRecorder, MissingSocketSpoolsAndTheNextRecordingSendsInOrder) {
  Raise("first");
  Raise("second");
  EXPECT_EQ(vmJournal::SpoolCount(Spool()), 2);
  TDatagramSocket Socket(SocketPath);
  Raise("third");
  EXPECT_EQ(Messages(Socket), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(fs::exists(Spool()));
}

// Every entry has an id of its own, which a central store uses to keep an entry it
// receives twice once; a spooled entry is sent later with the id it was made with.
TEST_F(JournalRecorder, EachEntryCarriesAnIdOfItsOwnThatTheSpoolKeeps) {
  Raise("spooled one");
  Raise("spooled two");
  const std::string Spooled = quarvel_test::ReadBytes(Spool());
  TDatagramSocket Socket(SocketPath);
  Raise("sent at once");
  std::set<std::string> Ids;
  for (int I = 0; I < 3; ++I) {
    auto D = Socket.Receive();
    ASSERT_TRUE(D);
    auto M = ParseSyslog(*D);
    ASSERT_TRUE(M);
    const std::string Id = M->Params["ID"];
    EXPECT_EQ(Id.size(), 32u) << Id;
    EXPECT_EQ(Id.find_first_not_of("0123456789abcdef"), std::string::npos) << Id;
    EXPECT_EQ(Spooled.find(Id) != std::string::npos, M->Message != "sent at once") << M->Message;
    Ids.insert(Id);
  }
  EXPECT_EQ(Ids.size(), 3u);
}

// Someone who could write the spool added entries that this recorder does not make: a
// higher priority, another program's name, a field of the log engine's own. They are
// dropped and counted, never sent under the application's name; the rest go in order.
TEST_F(JournalRecorder, ForgedSpoolEntriesAreDroppedNotSent) {
  struct TForgery {
    const char* Field;
    const char* Value;
  };
  const TForgery Forgeries[] = {{"PRIORITY", "0"}, {"SYSLOG_IDENTIFIER", "sshd"}, {"SYSLOG_FACILITY", "4"},
                                {"_UID", "0"}};
  Raise("genuine");
  ASSERT_EQ(vmJournal::SpoolCount(Spool()), 1);
  for (const TForgery& F : Forgeries) {
    vmJournal::TJournalEntry E;
    E.Add("MESSAGE", std::string("forged ") + F.Field);
    E.Add("PRIORITY", "3");
    E.Add("SYSLOG_FACILITY", "1");
    E.Add("SYSLOG_IDENTIFIER", "quarvel-test");
    bool Replaced = false;
    for (auto& [Name, Value] : E.Fields)
      if (Name == F.Field) Value = F.Value, Replaced = true;
    if (!Replaced) E.Add(F.Field, F.Value);
    ASSERT_TRUE(vmJournal::SpoolAppend(Spool(), E));
  }
  TDatagramSocket Socket(SocketPath);
  Raise("after");
  EXPECT_EQ(Messages(Socket), (std::vector<std::string>{"genuine", "after"}));
  EXPECT_EQ(Journal->Dropped(), 4);
  EXPECT_FALSE(fs::exists(Spool()));
}

TEST_F(JournalRecorder, SpoolIsSentWhenTheRecorderStarts) {
  Raise("while away");
  TDatagramSocket Socket(SocketPath);
  Journal->SetActive(false);
  EXPECT_TRUE(Messages(Socket).empty());
  Journal->SetActive(true);
  EXPECT_EQ(Messages(Socket), std::vector<std::string>{"while away"});
}

TEST_F(JournalRecorder, FullSocketWaitsBoundedThenSpoolsAndLosesNothing) {
  TDatagramSocket Socket(SocketPath, 4096);
  ASSERT_GT(Socket.Fill(), 0);
  Journal->SetSendTimeout(50);
  auto Start = std::chrono::steady_clock::now();
  Raise("into a full queue");
  auto Waited = std::chrono::steady_clock::now() - Start;
  // Not a timing assertion on speed: the recorder must have waited, and then given up.
  EXPECT_GE(Waited, std::chrono::milliseconds(50));
  EXPECT_EQ(vmJournal::SpoolCount(Spool()), 1);
  while (Socket.Receive(0)) {
  }
  Raise("after the drain");
  EXPECT_EQ(Messages(Socket), (std::vector<std::string>{"into a full queue", "after the drain"}));
}

TEST_F(JournalRecorder, FullSpoolDropsAndCounts) {
  Journal->SetWriteExceptMsg(false);
  Journal->SetWriteUserRemark(true);
  Hub->SetUserRemark(std::string(8192, 'r'));
  int Recorded = 0;
  while (Journal->Dropped() == 0 && Recorded < 1000) Raise("spooled " + std::to_string(Recorded++));
  EXPECT_EQ(Journal->Dropped(), 1);
  EXPECT_LE(fs::file_size(Spool()), static_cast<std::uintmax_t>(vmJournal::SpoolLimit));
  EXPECT_EQ(vmJournal::SpoolCount(Spool()), Recorded - 1);
}

// A record damaged on the disk is skipped and counted; the rest go in order.
TEST_F(JournalRecorder, DamagedSpoolRecordIsSkippedAndCounted) {
  Raise("aaaa");
  Raise("bbbb");
  Raise("cccc");
  std::string Bytes = quarvel_test::ReadBytes(Spool());
  const std::size_t At = Bytes.find("MESSAGE=bbbb\n");
  ASSERT_NE(At, std::string::npos);
  Bytes[At + 10] = 'c';
  quarvel_test::WriteBytes(Spool(), Bytes);
  TDatagramSocket Socket(SocketPath);
  Raise("dddd");
  EXPECT_EQ(Messages(Socket), (std::vector<std::string>{"aaaa", "cccc", "dddd"}));
  EXPECT_EQ(Journal->Dropped(), 1);
}

// Reads what /proc says this process has read so far, in bytes.
long BytesRead() {
  std::ifstream Io("/proc/self/io");
  std::string Key;
  long Value = 0;
  while (Io >> Key >> Value)
    if (Key == "rchar:") return Value;
  return -1;
}

// With the socket away, a recording looks at the spool's first entry and appends: it
// does not read what the spool holds beyond that, however much it is.
TEST_F(JournalRecorder, RecordingReadsNoMoreOfALargeSpoolThanItsHead) {
  Hub->SetLogFile(nullptr);  // only the spool is read
  Journal->SetSpoolFileName(Spool());
  Journal->SetWriteUserRemark(true);
  Hub->SetUserRemark(std::string(8000, 'r'));
  while (!fs::exists(Spool()) || fs::file_size(Spool()) < 900 * 1024) Raise("spooled");
  const int Spooled = vmJournal::SpoolCount(Spool());
  const long Before = BytesRead();
  ASSERT_GE(Before, 0);
  Raise("one more");
  const long Read = BytesRead() - Before;
  EXPECT_LT(Read, 64 * 1024) << "bytes read for one recording";
  EXPECT_EQ(vmJournal::SpoolCount(Spool()), Spooled + 1);
  EXPECT_EQ(Journal->Dropped(), 0);
}

// What stands at the socket's name and takes no datagram.
struct TNotADatagramSocket {
  const char* Name;
  int Type;  // of a listening socket; 0: a plain file
};

class NotADatagramSocket : public JournalRecorder, public ::testing::WithParamInterface<TNotADatagramSocket> {};

// Spooled as when no socket is there, nothing counted as sent or dropped; sent once a
// log engine's socket is there.
TEST_P(NotADatagramSocket, SpoolsAsAMissingOneDoes) {
  {
    int Fd = -1;
    if (GetParam().Type != 0) {
      Fd = ::socket(AF_UNIX, GetParam().Type | SOCK_CLOEXEC, 0);
      sockaddr_un A{};
      A.sun_family = AF_UNIX;
      std::strncpy(A.sun_path, SocketPath.c_str(), sizeof A.sun_path - 1);
      ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
      ASSERT_EQ(::listen(Fd, 4), 0);
    } else {
      quarvel_test::WriteBytes(SocketPath, "");
    }
    Raise("while it was not one");
    EXPECT_EQ(vmJournal::SpoolCount(Spool()), 1);
    EXPECT_EQ(Journal->Dropped(), 0);
    if (Fd >= 0) ::close(Fd);
    ::unlink(SocketPath.c_str());
  }
  TDatagramSocket Socket(SocketPath);
  Raise("after");
  EXPECT_EQ(Messages(Socket), (std::vector<std::string>{"while it was not one", "after"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotADatagramSocket,
                         ::testing::Values(TNotADatagramSocket{"Stream", SOCK_STREAM},
                                           TNotADatagramSocket{"SeqPacket", SOCK_SEQPACKET},
                                           TNotADatagramSocket{"PlainFile", 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(JournalRecorder, RecordsAfterTheFileRecorder) {
  TDatagramSocket Socket(SocketPath);
  Journal->SetVelmar(nullptr);
  auto* Trace = new TTraceRecorder(Form.get());
  Hub->LinkRecorder(Trace);
  Journal->SetVelmar(Hub);
  bool SawFileRecord = false, SawDatagram = true;
  Trace->OnRecord = [&] {
    SawFileRecord = hubtest::ReadTextLog(Dir / "log.txt").size() == 1;
    SawDatagram = Socket.Receive(0).has_value();
  };
  Button->Click();
  EXPECT_TRUE(SawFileRecord);
  EXPECT_FALSE(SawDatagram);
  EXPECT_TRUE(Socket.Receive());
}

// What goes away while the hub calls its linked recorders.
struct TReleaseCase {
  const char* Name;
  int What;  // 0: the journal recorder, 1: the hub, 2: the journal's link only
};

class ReleasedMidDispatch : public JournalRecorder, public ::testing::WithParamInterface<TReleaseCase> {};

TEST_P(ReleasedMidDispatch, IsHarmless) {
  TDatagramSocket Socket(SocketPath);
  Journal->SetVelmar(nullptr);
  auto* Trace = new TTraceRecorder(Form.get());
  Hub->LinkRecorder(Trace);
  Journal->SetVelmar(Hub);
  Trace->OnRecord = [&] {
    if (GetParam().What == 0) delete Journal, Journal = nullptr;
    if (GetParam().What == 1) delete Hub, Hub = nullptr;
    if (GetParam().What == 2) Journal->SetVelmar(nullptr);
  };
  Button->Click();
  EXPECT_FALSE(Socket.Receive(50));
  if (Journal) {
    EXPECT_EQ(Journal->Velmar(), nullptr);
  }
  if (Hub) {
    EXPECT_EQ(Hub->LinkedRecorders(), std::vector<VmExcept::TLinkedRecorder*>{Trace});
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ReleasedMidDispatch,
                         ::testing::Values(TReleaseCase{"TheJournalRecorder", 0}, TReleaseCase{"TheHub", 1},
                                           TReleaseCase{"TheLink", 2}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(JournalRecorder, RemovalIsNoticedBothWays) {
  auto* Other = new VmExcept::TVelmar(nullptr);
  Journal->SetVelmar(Other);
  EXPECT_TRUE(Hub->LinkedRecorders().empty());
  EXPECT_EQ(Other->LinkedRecorders().size(), 1u);
  delete Other;  // a hub that goes clears the application's handler, whoever's it was
  EXPECT_EQ(Journal->Velmar(), nullptr);
  Hub->SetActive(true);
  Journal->SetVelmar(Hub);
  delete Journal;
  EXPECT_TRUE(Hub->LinkedRecorders().empty());
  TDatagramSocket Socket(SocketPath);
  Button->Click();
  EXPECT_FALSE(Socket.Receive(50));
  EXPECT_EQ(hubtest::ReadTextLog(Dir / "log.txt").size(), 1u);
}

TEST_F(JournalRecorder, FormFileStoresTheLinkAndTheSettings) {
  delete Journal;
  TDatagramSocket Socket(SocketPath);
  std::string Text = "object JournalForm: TForm\n"
                     "  object Velmar1: TVelmar\n    Active = True\n    Inhibit = True\n  end\n"
                     "  object Journal1: TVelmarJournal\n    Active = True\n    Velmar = Velmar1\n"
                     "    Format = jfSyslog\n    SocketPath = '" + SocketPath + "'\n"
                     "    Identifier = 'from-form'\n    WriteUserName = False\n  end\nend\n";
  auto Read = vcl::ReadComponent(Text);
  auto* J = dynamic_cast<TVelmarJournal*>(Read->FindComponent("Journal1"));
  ASSERT_NE(J, nullptr);
  ASSERT_NE(J->Velmar(), nullptr);
  EXPECT_EQ(J->Velmar()->Name(), "Velmar1");
  EXPECT_FALSE(J->WriteUserName());
  EXPECT_TRUE(J->WriteExceptMsg());
  std::string Written = vcl::WriteComponent(*Read);
  EXPECT_NE(Written.find("Velmar = Velmar1"), std::string::npos) << Written;
  EXPECT_NE(Written.find("Identifier = 'from-form'"), std::string::npos) << Written;
  vcl::Application->InvokeHandler(J, [] { throw vcl::Exception("from the form"); });
  auto M = ParseSyslog(Socket.Receive().value_or(""));
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Message, "from the form");
  EXPECT_EQ(M->Params["COMPONENT"], "Journal1");
  Read.reset();
}

}  // namespace
}  // namespace journaltest
