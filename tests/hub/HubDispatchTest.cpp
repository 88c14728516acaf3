// One exception through the hub: the order of its steps, what the before-handler can
// change, failures, the recorder links and an exception raised while a display waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "HubFixture.h"

namespace hubtest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using VmExcept::fdComponent;
using VmExcept::fdMessage;
using VmExcept::fdRemark;

// Gathers one field from each record, oldest first, so a log of two records yields two strings and
// an empty log yields none.
std::vector<std::string> Column(const std::vector<TRecord>& Log, VmExcept::TField Field) {
  std::vector<std::string> Values;
  for (const TRecord& R : Log) Values.push_back(R[Field]);
  return Values;
}

class HubDispatch : public HubTest {
 protected:
  // This is the same file that NewFileRecorder writes when it keeps its default name "log.txt"
  // under Dir.
  fs::path LogPath() const { return Dir / "log.txt"; }
  // What the hub holds and what the log holds at this moment.
  std::string State() const {
    // Shows "-" when the hub holds no object. The count re-reads the file each time, so it is 0
    // until the first record is written, and also while the file does not yet exist.
    return " | held " + NameOf(Hub->ExceptionObject()) + " | user " + (Hub->UserName().empty() ? "none" : "set") +
           " | logged " + std::to_string(ReadTextLog(LogPath()).size());
  }
};

// Each handler, and the display, appends the hub's state to its own entry. This places capture
// between the before-handler and the display, and recording between the display and the
// after-handler.
TEST_F(HubDispatch, StepsRunInOrderWithRealRecorders) {
  // The form owns the window, so the fixture's Form.reset() frees it.
  auto* Window = new vmWindow::TVelmarWindow(Form.get());
  Window->SetActive(true);
  Hub->SetLogWindow(Window);
  Hub->SetLogFile(NewFileRecorder());
  Hub->SetOnBeforeExcept([&](vcl::TObject* Sender, vcl::Exception* E) {
    Trace.push_back("before " + E->Message() + " from " + NameOf(Sender) + State());
  });
  Hub->SetOnAfterExcept([&](vcl::TObject* Sender, vcl::Exception* E) {
    EXPECT_EQ(Hub->ExceptionType(), E);
    Trace.push_back("after " + E->Message() + " from " + NameOf(Sender) + State());
  });
  // The fixture's display has already pushed "display <message>", so Trace.back() is that entry
  // and the state is appended to it.
  OnDisplay = [&](vcl::Exception& E) {
    EXPECT_EQ(Hub->ExceptionType(), &E);
    Trace.back() += State();
  };
  Hub->SetActive(true);

  // Both clicks throw through the platform, which passes each exception to the event that the
  // active hub holds.
  NewButton("RaiseButton", "Boom")->Click();
  NewButton("OtherButton", "Again")->Click();

  // The second "before" still shows RaiseButton held, so the held values are replaced only after
  // the before-handler has run.
  EXPECT_THAT(Trace, ElementsAre("before Boom from RaiseButton | held - | user none | logged 0",
                                 "display Boom | held RaiseButton | user set | logged 0",
                                 "after Boom from RaiseButton | held RaiseButton | user set | logged 1",
                                 "before Again from OtherButton | held RaiseButton | user set | logged 1",
                                 "display Again | held OtherButton | user set | logged 1",
                                 "after Again from OtherButton | held OtherButton | user set | logged 2"));
  std::vector<TRecord> Log = ReadTextLog(LogPath());
  EXPECT_THAT(Column(Log, fdMessage), ElementsAre("Boom", "Again"));
  EXPECT_THAT(Column(Log, fdComponent), ElementsAre("RaiseButton", "OtherButton"));
}

TEST_F(HubDispatch, InactiveHubCallsCapturesShowsAndRecordsNothing) {
  Watch(Hub);
  Hub->SetLogFile(NewFileRecorder());
  Hub->SetActive(true);
  // An application that kept the hub's handler still reaches a hub switched off since.
  vcl::TExceptionEvent Kept = vcl::Application->OnException();
  // Once the hub is off, calling its old handler must do nothing. The cleared event stays with the
  // hub.
  Hub->SetActive(false);

  vcl::TObject Sender;
  vcl::Exception E("Boom");
  // The kept handler is called directly, so no platform display runs around it. An empty Trace
  // therefore also means the hub itself called neither its handlers nor the display.
  Kept(&Sender, &E);

  EXPECT_THAT(Trace, IsEmpty());
  EXPECT_EQ(Hub->UserName(), "");
  EXPECT_EQ(Hub->ExceptionObject(), nullptr);
  EXPECT_EQ(Hub->ExceptionType(), nullptr);
  // An empty folder means the recorder did not even create the file or its header.
  EXPECT_TRUE(fs::is_empty(Dir));
}

TEST_F(HubDispatch, BeforeHandlerSeesPreviousValuesAndCurrentArguments) {
  // A snapshot taken inside the before-handler, so that it can be compared after the hub has moved
  // on.
  struct TSeen {
    std::string User;
    vcl::TObject* Held;
    vcl::Exception* HeldException;
    vcl::TObject* Sender;
    vcl::Exception* E;
  };
  std::vector<TSeen> Seen;
  Hub->SetOnBeforeExcept([&](vcl::TObject* Sender, vcl::Exception* E) {
    Seen.push_back({Hub->UserName(), Hub->ExceptionObject(), Hub->ExceptionType(), Sender, E});
  });
  Hub->SetActive(true);

  // Both exceptions outlive the dispatches, so the held references can be compared.
  vcl::TObject FirstSender;
  vcl::Exception First("first");
  vcl::TButton* SecondSender = NewButton("RaiseButton", "");
  vcl::EConvertError Second("second");
  // The first sender is a plain object and no component, and the hub must still hold it as the
  // exception object.
  vcl::Application->OnException()(&FirstSender, &First);
  vcl::Application->OnException()(SecondSender, &Second);

  ASSERT_EQ(Seen.size(), 2u);
  // Nothing was held before the first dispatch, so the handler sees empty values rather than its
  // own arguments.
  EXPECT_EQ(Seen[0].User, "");
  EXPECT_EQ(Seen[0].Held, nullptr);
  EXPECT_EQ(Seen[0].HeldException, nullptr);
  EXPECT_EQ(Seen[0].Sender, &FirstSender);
  EXPECT_EQ(Seen[0].E, &First);

  // The user name set by the first dispatch is still there when the second dispatch starts.
  EXPECT_NE(Seen[1].User, "");
  EXPECT_EQ(Seen[1].User, Hub->UserName());
  EXPECT_EQ(Seen[1].Held, &FirstSender);
  EXPECT_EQ(Seen[1].HeldException, &First);
  EXPECT_EQ(Seen[1].Sender, SecondSender);
  EXPECT_EQ(Seen[1].E, &Second);

  // Only after the second dispatch are the held references moved on to the second sender and
  // exception.
  EXPECT_EQ(Hub->ExceptionObject(), SecondSender);
  EXPECT_EQ(Hub->ExceptionType(), &Second);
}

// Recording happens after the before-handler, so a remark set there lands on the record of the
// exception that called it.
TEST_F(HubDispatch, RemarkSetInBeforeHandlerIsRecordedWithSameException) {
  Hub->SetLogFile(NewFileRecorder());
  Hub->SetOnBeforeExcept([&](vcl::TObject*, vcl::Exception* E) { Hub->SetUserRemark("while " + E->Message()); });
  Hub->SetActive(true);

  NewButton("SaveButton", "Disk full")->Click();
  NewButton("LoadButton", "No file")->Click();

  std::vector<TRecord> Log = ReadTextLog(LogPath());
  EXPECT_THAT(Column(Log, fdMessage), ElementsAre("Disk full", "No file"));
  EXPECT_THAT(Column(Log, fdRemark), ElementsAre("while Disk full", "while No file"));
}

TEST_F(HubDispatch, InhibitSetInBeforeHandlerSuppressesThatDisplayOnly) {
  Hub->SetLogFile(NewFileRecorder());
  // The flag is set again for every exception. The third click's false therefore undoes the second
  // click's true.
  Hub->SetOnBeforeExcept([&](vcl::TObject*, vcl::Exception* E) { Hub->SetInhibit(E->Message() == "Quiet"); });
  Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception* E) { Trace.push_back("after " + E->Message()); });
  Hub->SetActive(true);

  NewButton("LoudButton", "Loud")->Click();
  auto* Quiet = NewButton("QuietButton", "Quiet");
  Quiet->Click();
  // An inhibited display still leaves the exception captured.
  EXPECT_EQ(Hub->ExceptionObject(), Quiet);
  NewButton("LoudAgain", "Loud")->Click();

  // Only the display of "Quiet" is missing. Its after-handler runs and its record is written.
  EXPECT_THAT(Trace, ElementsAre("display Loud", "after Loud", "after Quiet", "display Loud", "after Loud"));
  EXPECT_THAT(Column(ReadTextLog(LogPath()), fdMessage), ElementsAre("Loud", "Quiet", "Loud"));
}

// Switching off inside the before-handler clears the application's event at once. The current
// dispatch still shows, records and calls the after-handler.
TEST_F(HubDispatch, DeactivatingInBeforeHandlerClearsEventButFinishesDispatch) {
  Hub->SetLogFile(NewFileRecorder());
  Hub->SetOnBeforeExcept([&](vcl::TObject*, vcl::Exception*) {
    Hub->SetActive(false);
    Trace.push_back(std::string("before, event ") + (vcl::Application->OnException() ? "held" : "clear"));
  });
  Hub->SetOnAfterExcept([&](vcl::TObject*, vcl::Exception* E) { Trace.push_back("after " + E->Message()); });
  Hub->SetActive(true);
  auto* Button = NewButton("RaiseButton", "Boom");

  Button->Click();
  EXPECT_THAT(Trace, ElementsAre("before, event clear", "display Boom", "after Boom"));
  EXPECT_EQ(Hub->ExceptionObject(), Button);
  EXPECT_EQ(ReadTextLog(LogPath()).size(), 1u);

  Trace.clear();
  Button->Click();
  // With the event clear, the application shows the exception through its display alone, and no
  // record is added.
  EXPECT_THAT(Trace, ElementsAre("display Boom"));
  EXPECT_EQ(ReadTextLog(LogPath()).size(), 1u);
}

// Selects which step of the dispatch throws.
enum class TFailing { BeforeHandler, Display, FileRecorder };

// ErrorClass and ErrorText describe the exception that must reach the caller. Trace is the
// expected log of calls, and Captured tells whether the hub must hold the sender afterwards.
struct TFailure {
  const char* Name;
  TFailing Step;
  const char* ErrorClass;
  const char* ErrorText;
  std::vector<std::string> Trace;
  bool Captured;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TFailure& Case, std::ostream* Out) { *Out << Case.Name; }

class FailingStep : public HubTest, public ::testing::WithParamInterface<TFailure> {};

TEST_P(FailingStep, SkipsLaterStepsAndReachesCaller) {
  const TFailure& Case = GetParam();
  // The folder "missing" does not exist, so creating the log file fails.
  auto* File = NewFileRecorder(Case.Step == TFailing::FileRecorder ? "missing/log.txt" : "log.txt");
  Hub->SetLogFile(File);
  // Watch is set before the optional throwing before-handler, which then replaces Watch's. That is
  // why that case traces only "before".
  Watch(Hub);
  if (Case.Step == TFailing::BeforeHandler)
    Hub->SetOnBeforeExcept([&](vcl::TObject*, vcl::Exception*) {
      Trace.push_back("before");
      throw vcl::EConvertError("before-handler failed");
    });
  if (Case.Step == TFailing::Display) OnDisplay = [](vcl::Exception&) { throw vcl::EConvertError("display failed"); };
  Hub->SetActive(true);
  vcl::TButton* Sender = NewButton("RaiseButton", "");

  vcl::Exception E("Boom");
  std::string Class, Text;
  // Calling the event directly lets the failing step's exception reach this catch instead of the
  // platform.
  try {
    vcl::Application->OnException()(Sender, &E);
  } catch (const vcl::Exception& Error) {
    Class = Error.ClassName();
    Text = Error.Message();
  }

  EXPECT_EQ(Class, Case.ErrorClass);
  EXPECT_THAT(Text, HasSubstr(Case.ErrorText));
  // No case traces "after", so a failing step skips the after-handler.
  EXPECT_EQ(Trace, Case.Trace);
  // A before-handler failure comes before capture. Display and recorder failures come after it.
  EXPECT_EQ(Hub->ExceptionObject(), Case.Captured ? Sender : nullptr);
  // No case records anything. The display comes before recording, the recorder writes nothing when
  // it fails, and the earliest failure skips both.
  EXPECT_THAT(ReadTextLog(File->LogPath()), IsEmpty());
  // The recorder does not create the folder it is missing.
  EXPECT_FALSE(fs::exists(Dir / "missing"));
}

// The name generator uses Name, so every Name must be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(
    , FailingStep,
    ::testing::Values(
        TFailure{"BeforeHandler", TFailing::BeforeHandler, "EConvertError", "before-handler failed", {"before"}, false},
        TFailure{"Display", TFailing::Display, "EConvertError", "display failed",
                 {"before Boom from RaiseButton", "display Boom"}, true},
        TFailure{"FileRecorderInMissingFolder", TFailing::FileRecorder, "EFCreateError", "missing/log.txt",
                 {"before Boom from RaiseButton", "display Boom"}, true}),
    [](const ::testing::TestParamInfo<TFailure>& Info) { return Info.param.Name; });

// Through a real click, the recorder's error does not escape. The application shows it as a second
// display call, and the after-handler is skipped.
TEST_F(HubDispatch, RecorderErrorReachesApplicationsDisplay) {
  Hub->SetLogFile(NewFileRecorder("missing/log.txt"));
  Watch(Hub);
  Hub->SetActive(true);

  NewButton("RaiseButton", "Boom")->Click();

  ASSERT_EQ(Trace.size(), 3u);
  EXPECT_EQ(Trace[0], "before Boom from RaiseButton");
  EXPECT_EQ(Trace[1], "display Boom");
  EXPECT_THAT(Trace[2], HasSubstr("display Cannot create file"));
  EXPECT_THAT(Trace[2], HasSubstr((Dir / "missing/log.txt").string()));
}

// Restores the platform's own display, which writes the message and a newline to stderr.
TEST_F(HubDispatch, ActiveHubShowsThroughPlatformDisplayUnlessInhibited) {
  vcl::Application->SetExceptionDisplay(DefaultDisplay);
  Hub->SetActive(true);
  for (bool Inhibit : {false, true}) {
    SCOPED_TRACE(Inhibit ? "inhibited" : "shown");
    Hub->SetInhibit(Inhibit);
    auto* Button = NewButton(Inhibit ? "QuietButton" : "LoudButton", "Disk not ready");

    ::testing::internal::CaptureStderr();
    Button->Click();
    std::string Shown = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(Shown, Inhibit ? "" : "Disk not ready\n");
    // The exception is captured whether or not its display was inhibited.
    EXPECT_EQ(Hub->ExceptionObject(), Button);
  }
}

// The window is never made active here, and the file recorder is switched off. The dispatch still
// runs whole.
TEST_F(HubDispatch, InactiveLinkedRecordersRecordNothing) {
  auto* File = NewFileRecorder();
  File->SetActive(false);
  Hub->SetLogFile(File);
  Hub->SetLogWindow(new vmWindow::TVelmarWindow(Form.get()));
  Watch(Hub);
  Hub->SetActive(true);

  NewButton("RaiseButton", "Boom")->Click();

  EXPECT_THAT(Trace, ElementsAre("before Boom from RaiseButton", "display Boom", "after Boom from RaiseButton"));
  EXPECT_TRUE(fs::is_empty(Dir));
}

// One exception at a time: one raised while another's display waits is dispatched whole
// after it, so the log keeps the order they were raised in.
TEST_F(HubDispatch, ExceptionRaisedWhileTheDisplayWaitsIsDispatchedAfterIt) {
  Hub->SetLogFile(NewFileRecorder());
  Watch(Hub);
  Hub->SetActive(true);
  auto* Outer = NewButton("OuterButton", "Outer");
  auto* Inner = NewButton("InnerButton", "");
  // While the outer exception is shown, the application raises another one.
  bool Raised = false;
  // std::exchange returns the old flag, so only the first display (Outer's) raises; Inner's
  // display returns at once.
  OnDisplay = [&](vcl::Exception&) {
    if (std::exchange(Raised, true)) return;
    // Inner's exception, raised inside Outer's display, waits instead of being dispatched there.
    // One exception is waiting at this point.
    vcl::Application->InvokeHandler(Inner, [] { throw vcl::EConvertError("Inner"); });
    EXPECT_EQ(vcl::Application->WaitingCount(), 1u);
  };

  Outer->Click();

  EXPECT_THAT(Trace, ElementsAre("before Outer from OuterButton", "display Outer", "after Outer from OuterButton",
                                 "before Inner from InnerButton", "display Inner", "after Inner from InnerButton"));
  std::vector<TRecord> Log = ReadTextLog(LogPath());
  EXPECT_THAT(Column(Log, fdMessage), ElementsAre("Outer", "Inner"));
  EXPECT_THAT(Column(Log, fdComponent), ElementsAre("OuterButton", "InnerButton"));
  EXPECT_EQ(Hub->ExceptionObject(), Inner);
  // The waiting queue has been drained by the end of the click.
  EXPECT_EQ(vcl::Application->WaitingCount(), 0u);
}

// The link of each recorder kind, for tests that hold for both.
template <class R>
struct TLink;
// Maps each recorder kind to the hub's setter and getter for it, so the typed tests can call one
// name.
template <>
struct TLink<vmFile::TVelmarFile> {
  static void Set(VmExcept::TVelmar& Hub, vmFile::TVelmarFile* R) { Hub.SetLogFile(R); }
  static vmFile::TVelmarFile* Get(const VmExcept::TVelmar& Hub) { return Hub.LogFile(); }
};
template <>
struct TLink<vmWindow::TVelmarWindow> {
  static void Set(VmExcept::TVelmar& Hub, vmWindow::TVelmarWindow* R) { Hub.SetLogWindow(R); }
  static vmWindow::TVelmarWindow* Get(const VmExcept::TVelmar& Hub) { return Hub.LogWindow(); }
};

template <class R>
class RecorderLink : public HubTest {
 protected:
  // File recorders come active and with every field on, from the fixture. Windows are made active
  // here and ignore FileName.
  R* NewRecorder(vcl::TComponent* Owner, const std::string& FileName = "log.txt") {
    if constexpr (std::is_same_v<R, vmFile::TVelmarFile>) {
      return this->NewFileRecorder(FileName, Owner);
    } else {
      auto* W = new R(Owner);
      W->SetActive(true);
      return W;
    }
  }
  void Link(R* Recorder) { TLink<R>::Set(*this->Hub, Recorder); }
  R* Linked() const { return TLink<R>::Get(*this->Hub); }
  // One dispatch, which must run to its end.
  void Dispatch(vcl::TButton* Button) {
    // Clearing first makes each check see only this click's calls.
    this->Trace.clear();
    Button->Click();
    EXPECT_THAT(this->Trace,
                ElementsAre("before Boom from RaiseButton", "display Boom", "after Boom from RaiseButton"));
  }
};

// gtest's name generator for the typed suite. The index is unused.
class RecorderKindName {
 public:
  template <class R>
  static std::string GetName(int) {
    return std::is_same_v<R, vmFile::TVelmarFile> ? "File" : "Window";
  }
};

using RecorderKinds = ::testing::Types<vmFile::TVelmarFile, vmWindow::TVelmarWindow>;
TYPED_TEST_SUITE(RecorderLink, RecorderKinds, RecorderKindName);

TYPED_TEST(RecorderLink, DestroyedRecorderIsUnlinked) {
  this->Watch(this->Hub);
  this->Hub->SetActive(true);
  auto* Button = this->NewButton("RaiseButton", "Boom");
  for (bool OtherForm : {false, true}) {
    SCOPED_TRACE(OtherForm ? "owned by another form" : "owned by the hub's form");
    auto Second = std::make_unique<vcl::TForm>(nullptr);
    // A new form is made each round, but it owns the recorder only in the second round. In the
    // first round it is just destroyed at the end of the round.
    auto* Recorder = this->NewRecorder(OtherForm ? Second.get() : this->Form.get());
    this->Link(Recorder);
    this->Dispatch(Button);

    // Destroying the owner form frees the recorder with it, and either way must clear the hub's
    // link.
    if (OtherForm)
      Second.reset();
    else
      delete Recorder;

    EXPECT_EQ(this->Linked(), nullptr);
    // A dispatch that still reached the recorder would use freed memory.
    this->Dispatch(Button);
  }
}

TYPED_TEST(RecorderLink, RelinkingKeepsRemovalNoticeOfCurrentRecorderOnly) {
  this->Watch(this->Hub);
  this->Hub->SetActive(true);
  auto* Button = this->NewButton("RaiseButton", "Boom");
  auto FormOfOld = std::make_unique<vcl::TForm>(nullptr);
  auto FormOfNew = std::make_unique<vcl::TForm>(nullptr);
  auto* Old = this->NewRecorder(FormOfOld.get(), "old.txt");
  auto* New = this->NewRecorder(FormOfNew.get(), "new.txt");

  this->Link(Old);
  // Linking the same recorder again must leave the link intact; removing it later still clears it.
  this->Link(New);
  this->Link(New);
  // Freeing the recorder that was replaced must not touch the hub's current link.
  FormOfOld.reset();
  EXPECT_EQ(this->Linked(), New);
  this->Dispatch(Button);

  FormOfNew.reset();
  EXPECT_EQ(this->Linked(), nullptr);
  this->Dispatch(Button);

  if constexpr (std::is_same_v<TypeParam, vmFile::TVelmarFile>) {
    // The old recorder never got a dispatch, so its file never appeared. The new one got exactly
    // one.
    EXPECT_FALSE(fs::exists(this->Dir / "old.txt"));
    EXPECT_EQ(ReadTextLog(this->Dir / "new.txt").size(), 1u);
  }
}

TYPED_TEST(RecorderLink, HubGoingFirstLeavesRecorderInService) {
  auto FormOfRecorder = std::make_unique<vcl::TForm>(nullptr);
  auto* Recorder = this->NewRecorder(FormOfRecorder.get());
  this->Link(Recorder);
  // Hub is set to null so that nothing uses the freed pointer. The new hub below is owned by the
  // form again.
  delete std::exchange(this->Hub, nullptr);

  // A second hub takes the same recorder; the recorder's going then notifies only it.
  this->Hub = new VmExcept::TVelmar(this->Form.get());
  this->Watch(this->Hub);
  this->Link(Recorder);
  this->Hub->SetActive(true);
  this->Dispatch(this->NewButton("RaiseButton", "Boom"));
  // Only the second hub is alive to be told, and its link is cleared.
  FormOfRecorder.reset();
  EXPECT_EQ(this->Linked(), nullptr);

  if constexpr (std::is_same_v<TypeParam, vmFile::TVelmarFile>) {
    EXPECT_EQ(ReadTextLog(this->Dir / "log.txt").size(), 1u);
  }
}

}  // namespace
}  // namespace hubtest
