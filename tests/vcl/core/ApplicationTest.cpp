// TApplication: executable and title, and the exception boundary (HandleException,
// ShowException, InvokeHandler).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempFiles.h"
#include "vcl/core/Application.h"
#include "vcl/visual/StdCtrls.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vcl::Application;

// ---- executable and title

TEST(ApplicationExecutable, ExeNameIsTheRunningExecutable) {
  // The path is compared with what /proc/self/exe links to, so ExeName must be the executable the
  // kernel actually ran; the next two checks pin its file name and that it is absolute.
  EXPECT_EQ(Application->ExeName(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(fs::path(Application->ExeName()).filename(), "vcl_application_test");
  EXPECT_TRUE(fs::path(Application->ExeName()).is_absolute());
}

TEST(ApplicationExecutable, TitleDefaultsToTheFileNameWithoutExtension) {
  // The test binary's name has no extension, so the title is the whole name; the copy below shows
  // that only the last extension is dropped: "My.Probe.bin" gives the title "My.Probe".
  EXPECT_EQ(Application->Title(), "vcl_application_test");

  // A copy named with extensions, started as a process of its own.
  quarvel_test::TTempDir Dir;
  const std::string Copy = Dir / "My.Probe.bin";
  fs::copy_file(QUARVEL_VCL_PROBE, Copy);
  quarvel_test::TRunResult R = quarvel_test::RunProcess({Copy, "application"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  // Given "application", the probe prints its ExeName and its Title on separate lines, so the
  // output must be the copy's own path followed by the shortened name.
  EXPECT_EQ(R.Out, Copy + "\nMy.Probe\n");
}

// ---- the exception boundary

// Leaves the application's handler, display and title as it found them.
class ApplicationExceptions : public ::testing::Test {
 protected:
  // Application is shared by every test in this binary, so the three settings are saved first;
  // clearing OnException makes each test start with no handler of its own.
  void SetUp() override {
    FSavedHandler = Application->OnException();
    FSavedDisplay = Application->ExceptionDisplay();
    FSavedTitle = Application->Title();
    Application->SetOnException({});
  }
  // The installed lambdas capture this, which dies with the test, so the saved settings are
  // restored even when a test fails partway.
  void TearDown() override {
    Application->SetOnException(FSavedHandler);
    Application->SetExceptionDisplay(FSavedDisplay);
    Application->SetTitle(FSavedTitle);
  }

  // One record per call. Class name and message are copied at the time of the call so they can
  // still be checked after the exception object is gone; Sender stays null for display records.
  struct TSeen {
    vcl::TObject* Sender;
    vcl::Exception* E;
    std::string ClassName, Message;
  };

  // The handler the application calls, noting what it got.
  void InstallHandler() {
    // Every call the application makes to its handler adds one entry to Handled.
    Application->SetOnException([this](vcl::TObject* Sender, vcl::Exception* E) {
      Handled.push_back({Sender, E, std::string(E->ClassName()), E->Message()});
    });
  }
  // The display, in place of a message on the screen.
  void CaptureDisplay() {
    // The display receives only the exception, so its records carry no sender.
    Application->SetExceptionDisplay([this](vcl::Exception& E) {
      Shown.push_back({nullptr, &E, std::string(E.ClassName()), E.Message()});
    });
  }

  std::vector<TSeen> Handled;
  std::vector<TSeen> Shown;
  // A component without an owner; only its address matters, compared with the sender the handler
  // receives.
  vcl::TComponent Sender{nullptr};

 private:
  vcl::TExceptionEvent FSavedHandler;
  vcl::TApplication::TExceptionDisplay FSavedDisplay;
  std::string FSavedTitle;
};

struct TThrowCase {
  const char* Name;
  std::function<void()> Throw;
  const char* ClassName;
  const char* Message;
  friend void PrintTo(const TThrowCase& C, std::ostream* Os) { *Os << C.Name; }
};

// A vcl exception keeps its own class; a std::exception becomes a plain "Exception" carrying
// what(); any other value, such as the int 42, becomes "Exception" with "Unknown exception".
const TThrowCase ThrowCases[] = {
    {"VclExceptionKeepsItsClass", [] { throw vcl::EConvertError("bad value"); }, "EConvertError", "bad value"},
    {"BaseException", [] { throw vcl::Exception("plain"); }, "Exception", "plain"},
    {"StdExceptionCarriesWhat", [] { throw std::runtime_error("disk on fire"); }, "Exception", "disk on fire"},
    {"IntIsUnknown", [] { throw 42; }, "Exception", "Unknown exception"},
};

class ApplicationHandleException : public ApplicationExceptions,
                                   public ::testing::WithParamInterface<TThrowCase> {};

// HandleException is called inside catch (...) because it works on the exception currently being
// handled; with a handler installed, only the handler hears of it.
TEST_P(ApplicationHandleException, HandlerGetsSenderAndException) {
  InstallHandler();
  CaptureDisplay();
  try {
    GetParam().Throw();
  } catch (...) {
    Application->HandleException(&Sender);
  }
  ASSERT_EQ(Handled.size(), 1u);
  EXPECT_EQ(Handled[0].Sender, &Sender);
  EXPECT_EQ(Handled[0].ClassName, GetParam().ClassName);
  EXPECT_EQ(Handled[0].Message, GetParam().Message);
  EXPECT_TRUE(Shown.empty()) << "a handled exception is not shown as well";
}

// SetUp cleared the handler, so the display receives the exception exactly once, with the same
// class and message as the table gives.
TEST_P(ApplicationHandleException, WithoutHandlerItIsShown) {
  CaptureDisplay();
  try {
    GetParam().Throw();
  } catch (...) {
    Application->HandleException(&Sender);
  }
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].ClassName, GetParam().ClassName);
  EXPECT_EQ(Shown[0].Message, GetParam().Message);
}

TEST_P(ApplicationHandleException, InvokeHandlerHandsOverWhatEscapes) {
  InstallHandler();
  CaptureDisplay();
  // InvokeHandler runs the callable, passes whatever escapes it to the handler with the given
  // sender, and lets nothing through to its own caller.
  EXPECT_NO_THROW(Application->InvokeHandler(&Sender, GetParam().Throw));
  ASSERT_EQ(Handled.size(), 1u);
  EXPECT_EQ(Handled[0].Sender, &Sender);
  EXPECT_EQ(Handled[0].ClassName, GetParam().ClassName);
  EXPECT_EQ(Handled[0].Message, GetParam().Message);
  EXPECT_TRUE(Shown.empty());
}

// Whatever the application's own handler raises is shown, and goes no further.
TEST_P(ApplicationHandleException, FailingHandlerIsShownNotPassedOn) {
  // The handler records the first exception and then throws the case's value; that second
  // exception must reach the display, mapped by the same table, and not the caller.
  Application->SetOnException([this](vcl::TObject* S, vcl::Exception* E) {
    Handled.push_back({S, E, std::string(E->ClassName()), E->Message()});
    GetParam().Throw();
  });
  CaptureDisplay();
  EXPECT_NO_THROW(Application->InvokeHandler(&Sender, [] { throw vcl::Exception("first"); }));
  ASSERT_EQ(Handled.size(), 1u);
  EXPECT_EQ(Handled[0].Message, "first");
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].ClassName, GetParam().ClassName);
  EXPECT_EQ(Shown[0].Message, GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplicationHandleException, ::testing::ValuesIn(ThrowCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The check runs inside the catch while Thrown is still alive: the handler's pointer must be the
// caught object itself, not a converted copy.
TEST_F(ApplicationExceptions, HandlerGetsTheThrownObjectItself) {
  InstallHandler();
  try {
    throw vcl::EFOpenError("cannot open");
  } catch (vcl::Exception& Thrown) {
    Application->HandleException(&Sender);
    ASSERT_EQ(Handled.size(), 1u);
    EXPECT_EQ(Handled[0].E, &Thrown);
    EXPECT_EQ(Handled[0].ClassName, "EFOpenError");
  }
}

// With no exception being handled, HandleException has nothing to pass on and calls neither the
// handler nor the display.
TEST_F(ApplicationExceptions, OutsideACatchNothingHappens) {
  InstallHandler();
  CaptureDisplay();
  Application->HandleException(&Sender);
  EXPECT_TRUE(Handled.empty());
  EXPECT_TRUE(Shown.empty());
}

TEST_F(ApplicationExceptions, HandlerThatReturnsEndsTheMatter) {
  InstallHandler();
  CaptureDisplay();
  int Runs = 0;
  // A callable that returns normally runs exactly once and reports nothing.
  Application->InvokeHandler(&Sender, [&] { ++Runs; });
  EXPECT_EQ(Runs, 1);
  EXPECT_TRUE(Handled.empty());
  EXPECT_TRUE(Shown.empty());
}

TEST_F(ApplicationExceptions, ButtonClickIsHandledWithTheButtonAsSender) {
  InstallHandler();
  vcl::TComponent Form(nullptr);
  // Form owns the button and releases it at the end of the test; Click must catch what OnClick
  // throws and report it with the button as its sender.
  auto* Button = new vcl::TButton(&Form);
  Button->SetName("RaiseButton");
  Button->SetOnClick([](vcl::TObject*) { throw vcl::EConvertError("clicked"); });
  EXPECT_NO_THROW(Button->Click());
  ASSERT_EQ(Handled.size(), 1u);
  EXPECT_EQ(Handled[0].Sender, Button);
  EXPECT_EQ(Handled[0].Message, "clicked");
}

// The display in place at start is the standard one.
TEST_F(ApplicationExceptions, StandardDisplayWritesTheMessageToStderr) {
  ::testing::internal::CaptureStderr();
  // No CaptureDisplay here, and TearDown restores whatever it found, so the display in place is
  // the one the application started with.
  try {
    throw vcl::EConvertError("shown on stderr");
  } catch (...) {
    Application->HandleException(&Sender);
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("shown on stderr"));
}

TEST_F(ApplicationExceptions, EmptyDisplayFallsBackToStderr) {
  CaptureDisplay();
  // The capturing display is installed and then cleared, so the check on Shown proves that an
  // empty display never calls the one it replaced.
  Application->SetExceptionDisplay({});
  vcl::Exception E("not swallowed");
  ::testing::internal::CaptureStderr();
  Application->ShowException(&E);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("not swallowed"));
  EXPECT_TRUE(Shown.empty());
}

TEST_F(ApplicationExceptions, ShowExceptionUsesTheDisplayInPlace) {
  CaptureDisplay();
  vcl::Exception E("direct");
  ::testing::internal::CaptureStderr();
  Application->ShowException(&E);
  // A null exception is ignored: it neither reaches the display nor writes to stderr, so Shown
  // holds only E and stderr stays empty.
  Application->ShowException(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].E, &E);
}

// ---- the boundary when the handling itself goes wrong

// A display that throws whatever it is asked to show, with or without a handler of the
// application's that fails first: the boundary gives standard error both messages and
// lets the caller (the event loop) go on.
TEST_F(ApplicationExceptions, ThrowingDisplayEndsOnStderrNotOutsideTheLoop) {
  // The handler is set on each pass, so the second pass does not inherit the first one's state.
  for (bool WithFailingHandler : {false, true}) {
    SCOPED_TRACE(WithFailingHandler ? "failing handler" : "no handler");
    if (WithFailingHandler)
      Application->SetOnException([](vcl::TObject*, vcl::Exception*) { throw vcl::EInOutError("log is gone"); });
    else
      Application->SetOnException({});
    // Only "at least once" is required, so the boundary may try the display more than once before
    // falling back to stderr.
    int Calls = 0;
    Application->SetExceptionDisplay([&](vcl::Exception&) {
      ++Calls;
      throw std::runtime_error("display broke");
    });
    vcl::TComponent Form(nullptr);
    auto* Button = new vcl::TButton(&Form);
    Button->SetOnClick([](vcl::TObject*) { throw vcl::Exception("clicked"); });
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Button->Click());
    std::string Err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(Err, HasSubstr("clicked"));
    if (WithFailingHandler) {
      EXPECT_THAT(Err, HasSubstr("log is gone"));
    }
    EXPECT_GE(Calls, 1);
  }
}

// A handler that releases its own sender and then throws: whoever handles the exception
// gets no sender rather than a dangling one.
TEST_F(ApplicationExceptions, SenderReleasedByItsOwnHandlerIsPassedAsNone) {
  InstallHandler();
  vcl::TComponent Form(nullptr);
  auto* Button = new vcl::TButton(&Form);
  // The click handler deletes its own button, which also removes it from Form; the handler must
  // then receive a null sender, and Form must own nothing.
  Button->SetOnClick([](vcl::TObject* Self) {
    delete Self;
    throw vcl::Exception("closed and failed");
  });
  EXPECT_NO_THROW(Button->Click());
  ASSERT_EQ(Handled.size(), 1u);
  EXPECT_EQ(Handled[0].Sender, nullptr);
  EXPECT_EQ(Form.ComponentCount(), 0);
}

// Handlers that replace or clear their own event while they run: each runs to its end
// on code that stays alive (under the sanitizers a freed handler is caught at once).
TEST_F(ApplicationExceptions, HandlerThatClearsItsOwnEventRunsToItsEnd) {
  std::vector<std::string> Ran;
  vcl::TComponent Form(nullptr);
  auto* Button = new vcl::TButton(&Form);
  // The tag is long enough not to fit in the string's own storage and is captured by value, so if
  // SetOnClick({}) destroys the running lambda, reading ClickTag afterwards touches freed memory.
  std::string ClickTag = "click handler with enough text to live on the heap";
  Button->SetOnClick([&Ran, Button, ClickTag](vcl::TObject*) {
    Button->SetOnClick({});
    Ran.push_back(ClickTag);
    throw vcl::Exception("from click");
  });
  std::string AppTag = "application handler with enough text to live on the heap";
  // The application handler replaces itself with an empty one while it runs, which tests the same
  // lifetime rule on the application's side.
  Application->SetOnException([&Ran, AppTag](vcl::TObject*, vcl::Exception* E) {
    Application->SetOnException([](vcl::TObject*, vcl::Exception*) {});
    Ran.push_back(AppTag + " " + E->Message());
  });
  Button->Click();
  // OnClick was cleared by the first click, so nothing throws and the application handler is not
  // called again; Ran keeps exactly two entries.
  Button->Click();  // cleared: nothing runs
  EXPECT_THAT(Ran, ::testing::ElementsAre(ClickTag, AppTag + " from click"));
}

}  // namespace
