// The eight fields of the exception record, as a recorder derives them from the hub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "HubFixture.h"
#include "vcl/core/SysUtils.h"

// An application's own button class that declares no class information of its own.
namespace shop::ui {
class TSaveButton : public vcl::TButton {
 public:
  using vcl::TButton::TButton;
};
}  // namespace shop::ui

namespace hubtest {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::MatchesRegex;
using namespace VmExcept;

// Looks up the effective user id in the user database and gives an empty string when there is no
// entry for it.
std::string EffectiveUserName() {
  passwd* P = ::getpwuid(::geteuid());
  return P ? P->pw_name : "";
}

// The executable as the process was started (its argv[0]), as a full path.
std::string StartedExecutable() { return fs::canonical(program_invocation_name).string(); }

// Selects the path the exception takes: a button click for the first three, InvokeHandler with a
// plain object for PlainObject, and InvokeHandler with no sender for None.
enum class TSender { NamedButton, UnnamedButton, DerivedButton, PlainObject, None };

// Class and Component are the exact fdClass and fdComponent values expected for the case, with an
// empty string where nothing may be recorded.
struct TSenderCase {
  const char* Name;
  TSender Sender;
  const char* Class;
  const char* Component;
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const TSenderCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RecordFields : public HubTest, public ::testing::WithParamInterface<TSenderCase> {};

TEST_P(RecordFields, EightFieldsFromHubSenderAndPlatform) {
  const TSenderCase& Case = GetParam();
  vcl::Application->SetTitle("Shop");
  auto* File = NewFileRecorder();
  Hub->SetLogFile(File);
  Hub->SetUserRemark("build 42");
  Hub->SetActive(true);
  // The exception's own class must show nowhere: only its message is recorded.
  auto Raise = [] { throw vcl::EConvertError("'x' is not a valid integer value"); };

  // The date and time read before and after the raise bracket the record's timestamp, so a record
  // written during the test must fall between them.
  std::string DayBefore = vcl::DateToStr(vcl::Date());
  std::string TimeBefore = vcl::TimeToStr(vcl::Time());
  vcl::TObject Plain;
  switch (Case.Sender) {
    case TSender::NamedButton:
    case TSender::UnnamedButton:
    case TSender::DerivedButton: {
      vcl::TButton* Button = Case.Sender == TSender::DerivedButton ? new shop::ui::TSaveButton(Form.get())
                                                                  : new vcl::TButton(Form.get());
      // The unnamed button keeps no name, which is why its case expects an empty component.
      if (Case.Sender != TSender::UnnamedButton) Button->SetName("SaveButton");
      // Raise is captured by reference. The test relies on Click running the handler before the
      // log is read, because exactly one record must already be there.
      Button->SetOnClick([&](vcl::TObject*) { Raise(); });
      Button->Click();
      break;
    }
    case TSender::PlainObject:
      // Shows that a sender which is not a component still gives its class, TObject, but no
      // component name.
      vcl::Application->InvokeHandler(&Plain, Raise);
      break;
    case TSender::None:
      vcl::Application->InvokeHandler(nullptr, Raise);
      break;
  }
  std::string DayAfter = vcl::DateToStr(vcl::Date());
  std::string TimeAfter = vcl::TimeToStr(vcl::Time());

  std::vector<TRecord> Log = ReadTextLog(File->LogPath());
  ASSERT_EQ(Log.size(), 1u);
  const TRecord& R = Log[0];
  EXPECT_THAT(R[fdDate], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
  EXPECT_THAT(R[fdDate], AnyOf(Eq(DayBefore), Eq(DayAfter)));
  EXPECT_THAT(R[fdTime], MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // The time bounds are checked only when the day did not change between the readings. Across
  // midnight, TimeAfter sorts before TimeBefore as a string, and the check would fail.
  if (DayBefore == DayAfter && TimeBefore <= TimeAfter) {
    EXPECT_LE(TimeBefore, R[fdTime]);
    EXPECT_LE(R[fdTime], TimeAfter);
  }
  // The user comes from the effective user id, so a process running under another effective id
  // would record that user's name.
  EXPECT_EQ(R[fdUser], EffectiveUserName());
  // The application field is the canonical path of argv[0], not the title "Shop" set above.
  EXPECT_EQ(R[fdApplication], StartedExecutable());
  EXPECT_EQ(R[fdClass], Case.Class);
  EXPECT_EQ(R[fdComponent], Case.Component);
  EXPECT_EQ(R[fdMessage], "'x' is not a valid integer value");
  EXPECT_EQ(R[fdRemark], "build 42");
}

// The empty prefix and the name generator give test names ending in the case name, such as
// RecordFields.EightFieldsFromHubSenderAndPlatform/NamedButton.
INSTANTIATE_TEST_SUITE_P(, RecordFields,
                         ::testing::Values(TSenderCase{"NamedButton", TSender::NamedButton, "TButton", "SaveButton"},
                                           TSenderCase{"UnnamedButton", TSender::UnnamedButton, "TButton", ""},
                                           TSenderCase{"DerivedButton", TSender::DerivedButton, "TSaveButton", "SaveButton"},
                                           TSenderCase{"PlainObject", TSender::PlainObject, "TObject", ""},
                                           TSenderCase{"NoSender", TSender::None, "", ""}),
                         [](const ::testing::TestParamInfo<TSenderCase>& Info) { return Info.param.Name; });

class ExceptRecord : public HubTest {};

TEST_F(ExceptRecord, ApplicationIsFullExecutablePathNotTitle) {
  vcl::Application->SetTitle("Shop");
  std::string Value = FieldValue(*Hub, fdApplication);
  EXPECT_EQ(Value, StartedExecutable());
  EXPECT_EQ(fs::path(Value).filename(), "hub_tests");
  EXPECT_TRUE(fs::path(Value).is_absolute());
}

// With no exception seen, even the user field stays empty. Only the remark set beforehand appears.
TEST_F(ExceptRecord, HubWithoutExceptionGivesEmptyFields) {
  Hub->SetUserRemark("idle");
  EXPECT_EQ(FieldValue(*Hub, fdUser), "");
  EXPECT_EQ(FieldValue(*Hub, fdClass), "");
  EXPECT_EQ(FieldValue(*Hub, fdComponent), "");
  EXPECT_EQ(FieldValue(*Hub, fdMessage), "");
  EXPECT_EQ(FieldValue(*Hub, fdRemark), "idle");
}

TEST_F(ExceptRecord, DispatchWithoutSenderOrExceptionRecordsEmptyFields) {
  auto* File = NewFileRecorder();
  Hub->SetLogFile(File);
  Hub->SetActive(true);

  // Calls the application's exception handler directly with no sender and no exception. The user
  // is still filled in, unlike the idle hub above.
  vcl::Application->OnException()(nullptr, nullptr);

  std::vector<TRecord> Log = ReadTextLog(File->LogPath());
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0][fdUser], EffectiveUserName());
  EXPECT_EQ(Log[0][fdClass], "");
  EXPECT_EQ(Log[0][fdComponent], "");
  EXPECT_EQ(Log[0][fdMessage], "");
}

TEST_F(ExceptRecord, RemarkChangedBetweenExceptionsIsRecordedWithEach) {
  auto* File = NewFileRecorder();
  Hub->SetLogFile(File);
  Hub->SetActive(true);
  auto* Button = NewButton("SaveButton", "Disk full");

  // The empty remark in the middle checks that an empty value is recorded as empty rather than
  // left at the previous remark.
  for (const char* Remark : {"first run", "", "after restart"}) {
    Hub->SetUserRemark(Remark);
    Button->Click();
  }

  std::vector<std::string> Remarks;
  for (const TRecord& R : ReadTextLog(File->LogPath())) Remarks.push_back(R[fdRemark]);
  EXPECT_THAT(Remarks, ElementsAre("first run", "", "after restart"));
}

TEST_F(ExceptRecord, UserIsEffectiveUsersDatabaseName) {
  // seteuid to another user is permitted only to root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "taking another effective user needs root";
  passwd* Nobody = ::getpwnam("nobody");
  if (!Nobody) GTEST_SKIP() << "no user 'nobody'";
  const uid_t Uid = Nobody->pw_uid;
  const std::string Expected = Nobody->pw_name;
  Hub->SetActive(true);
  auto* Button = NewButton("RaiseButton", "Boom");

  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  // The child changes its effective user and environment, so those changes never reach the test
  // process. It reports through the pipe and its exit code: 2 if seteuid failed, 3 on a short
  // write. _exit skips the atexit handlers and static destructors the child inherited.
  pid_t Child = ::fork();
  ASSERT_NE(Child, -1);
  if (Child == 0) {
    // The real user stays root and the environment names someone else: only the
    // effective user may show.
    ::close(Pipe[0]);
    ::setenv("USER", "impostor", 1);
    ::setenv("LOGNAME", "impostor", 1);
    if (::seteuid(Uid) != 0) ::_exit(2);
    Button->Click();
    const std::string& Name = Hub->UserName();
    ssize_t N = ::write(Pipe[1], Name.data(), Name.size());
    ::_exit(N == static_cast<ssize_t>(Name.size()) ? 0 : 3);
  }
  ::close(Pipe[1]);
  std::string Got;
  char Buf[512];
  // Reads until end of file, which comes once the child's write end closes. EINTR is retried, and
  // any other error fails the test.
  for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) != 0;) {
    if (N < 0 && errno == EINTR) continue;
    ASSERT_GT(N, 0);
    Got.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(Pipe[0]);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_EQ(Got, Expected);

  // And in this process, the effective user's own name.
  Button->Click();
  // The parent's effective user never changed, so the same click here must give the parent's own
  // name.
  EXPECT_EQ(Hub->UserName(), EffectiveUserName());
}

}  // namespace
}  // namespace hubtest
