// Objects that go away in the middle of a dispatch: the sender, the hub itself, or the
// handler that is running. The display stands for a modal message box, which keeps
// delivering events, so anything may have been released when it returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HubFixture.h"

namespace hubtest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HubLifetime : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    Hub->SetLogFile(NewFileRecorder());
    Hub->SetActive(true);
    Button = NewButton("RaiseButton", "Boom");
  }
  fs::path LogPath() const { return Dir / "log.txt"; }

  vcl::TButton* Button = nullptr;
};

// Where the sender is released: the user closes the dialog whose button raised the
// exception while the message waits, or the before-handler does it.
struct TReleaseStep {
  const char* Name;
  bool InBeforeHandler;
};

class SenderReleased : public HubLifetime, public ::testing::WithParamInterface<TReleaseStep> {};

TEST_P(SenderReleased, RecordsNoClassOrComponentAndTheRestAsUsual) {
  std::string Remark = "kept while the sender goes";
  Hub->SetUserRemark(Remark);
  auto Release = [this] {
    delete Button;
    Button = nullptr;
  };
  if (GetParam().InBeforeHandler)
    Hub->SetOnBeforeExcept([&](vcl::TObject*, vcl::Exception*) { Release(); });
  else
    OnDisplay = [&](vcl::Exception&) { Release(); };
  Hub->SetOnAfterExcept([this](vcl::TObject* Sender, vcl::Exception* E) {
    Trace.push_back("after " + E->Message() + " from " + NameOf(Sender));
  });

  Button->Click();

  std::vector<TRecord> Log = ReadTextLog(LogPath());
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0][VmExcept::fdClass], "");
  EXPECT_EQ(Log[0][VmExcept::fdComponent], "");
  EXPECT_EQ(Log[0][VmExcept::fdMessage], "Boom");
  EXPECT_EQ(Log[0][VmExcept::fdRemark], Remark);
  EXPECT_FALSE(Log[0][VmExcept::fdUser].empty());
  EXPECT_EQ(Hub->ExceptionObject(), nullptr);
  EXPECT_EQ(Trace.back(), "after Boom from -");
}

INSTANTIATE_TEST_SUITE_P(Steps, SenderReleased,
                         ::testing::Values(TReleaseStep{"WhileTheDisplayWaits", false},
                                           TReleaseStep{"ByTheBeforeHandler", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(HubLifetime, SenderThatIsNoComponentIsHeldAsItIs) {
  vcl::TObject Plain;
  Hub->SetOnAfterExcept([&](vcl::TObject* Sender, vcl::Exception*) { EXPECT_EQ(Sender, &Plain); });
  vcl::Application->InvokeHandler(&Plain, [] { throw vcl::Exception("from a plain object"); });
  EXPECT_EQ(Hub->ExceptionObject(), &Plain);
  ASSERT_EQ(ReadTextLog(LogPath()).size(), 1u);
  EXPECT_EQ(ReadTextLog(LogPath())[0][VmExcept::fdClass], "TObject");
}

// The hub released during its own dispatch, at each step that runs foreign code; the
// dispatch ends there without touching the hub again.
struct THubRelease {
  const char* Name;
  enum { BeforeHandler, Display, AfterHandler } Step;
  bool WholeForm;             // the main form goes, with the hub on it
  std::size_t RecordsLogged;  // by the recorder that survives, if any
};

class HubReleased : public HubLifetime, public ::testing::WithParamInterface<THubRelease> {};

const THubRelease HubReleaseCases[] = {
    {"ByTheBeforeHandler", THubRelease::BeforeHandler, false, 0},
    {"WhileTheDisplayWaits", THubRelease::Display, false, 0},
    {"ByTheAfterHandler", THubRelease::AfterHandler, false, 1},
    {"MainFormClosedWhileTheDisplayWaits", THubRelease::Display, true, 0},
};

TEST_P(HubReleased, DispatchEndsWithoutTouchingTheHub) {
  const THubRelease& Case = GetParam();
  std::string Tag = "handler state that lives on the heap, long enough";
  auto Release = [this, Tag, WholeForm = Case.WholeForm] {
    if (WholeForm)
      Form.reset();
    else
      delete Hub;
    Hub = nullptr;
    Trace.push_back(Tag);
  };
  switch (Case.Step) {
    case THubRelease::BeforeHandler:
      Hub->SetOnBeforeExcept([Release](vcl::TObject*, vcl::Exception*) { Release(); });
      break;
    case THubRelease::Display:
      OnDisplay = [Release](vcl::Exception&) { Release(); };
      break;
    case THubRelease::AfterHandler:
      Hub->SetOnAfterExcept([Release](vcl::TObject*, vcl::Exception*) { Release(); });
      break;
  }

  Button->Click();

  EXPECT_EQ(Hub, nullptr);
  EXPECT_EQ(ReadTextLog(LogPath()).size(), Case.RecordsLogged);
  EXPECT_EQ(Trace.back(), Tag);
  // Its destruction cleared the application's exception event: nothing is dispatched.
  EXPECT_FALSE(vcl::Application->OnException());
}

INSTANTIATE_TEST_SUITE_P(Steps, HubReleased, ::testing::ValuesIn(HubReleaseCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A handler that assigns or clears its own event while it runs goes on to its end on
// code that stays alive; the next exception sees the new assignment.
TEST_F(HubLifetime, HandlersThatReplaceTheirOwnEventRunToTheirEnd) {
  std::string BeforeTag = "before handler state that lives on the heap";
  std::string AfterTag = "after handler state that lives on the heap";
  Hub->SetOnBeforeExcept([this, BeforeTag](vcl::TObject*, vcl::Exception* E) {
    Hub->SetOnBeforeExcept({});
    Trace.push_back(BeforeTag + " " + E->Message());
  });
  Hub->SetOnAfterExcept([this, AfterTag](vcl::TObject*, vcl::Exception* E) {
    Hub->SetOnAfterExcept([this](vcl::TObject*, vcl::Exception* E2) { Trace.push_back("new after " + E2->Message()); });
    Trace.push_back(AfterTag + " " + E->Message());
  });
  Hub->SetInhibit(true);

  Button->Click();
  Button->Click();

  EXPECT_THAT(Trace, ElementsAre(BeforeTag + " Boom", AfterTag + " Boom", "new after Boom"));
  EXPECT_EQ(ReadTextLog(LogPath()).size(), 2u);
}

}  // namespace
}  // namespace hubtest
