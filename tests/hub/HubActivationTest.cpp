// Who holds the application's exception event: activation, several hubs, destruction,
// the designer and form reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HubFixture.h"
#include "vcl/core/FormFile.h"

namespace hubtest {
namespace {

using ::testing::ElementsAre;

// The tests below use HubTest's Form, Hub, Trace and helpers unchanged, and read what each click
// caused from the strings Trace collects.
class HubActivation : public HubTest {};

// A hub that is never activated leaves the application's handler in place, so the click reaches it
// as "app Boom"; every property of the new hub starts empty, null or false.
TEST_F(HubActivation, NewHubHoldsNothingAndLeavesEventAlone) {
  InstallApplicationHandler();
  auto* Fresh = new VmExcept::TVelmar(Form.get());

  EXPECT_FALSE(Fresh->Active());
  EXPECT_FALSE(Fresh->Inhibit());
  EXPECT_EQ(Fresh->LogFile(), nullptr);
  EXPECT_EQ(Fresh->LogWindow(), nullptr);
  EXPECT_EQ(Fresh->UserName(), "");
  EXPECT_EQ(Fresh->UserRemark(), "");
  EXPECT_EQ(Fresh->ExceptionObject(), nullptr);
  EXPECT_EQ(Fresh->ExceptionType(), nullptr);
  EXPECT_FALSE(Fresh->OnBeforeExcept());
  EXPECT_FALSE(Fresh->OnAfterExcept());

  NewButton("RaiseButton", "Boom")->Click();
  EXPECT_THAT(Trace, ElementsAre("app Boom"));
}

// Activating routes the click through the hub: its before handler, the display, then its after
// handler. Deactivating clears the application's event rather than putting back the handler it
// replaced.
TEST_F(HubActivation, TrueInstallsHubOverApplicationHandlerAndFalseClearsIt) {
  InstallApplicationHandler();
  Watch(Hub);
  auto* Button = NewButton("RaiseButton", "Boom");

  Hub->SetActive(true);
  Button->Click();
  EXPECT_THAT(Trace, ElementsAre("before Boom from RaiseButton", "display Boom", "after Boom from RaiseButton"));

  Trace.clear();
  Hub->SetActive(false);
  EXPECT_FALSE(Hub->Active());
  EXPECT_FALSE(vcl::Application->OnException());
  Button->Click();
  // With no handler the platform shows the exception itself; the application's own
  // handler is not brought back.
  EXPECT_THAT(Trace, ElementsAre("display Boom"));
}

// Deactivation clears the event even when this hub never held it, so the handler installed before
// is removed as well.
TEST_F(HubActivation, FalseOnNeverActiveHubRemovesApplicationHandler) {
  InstallApplicationHandler();
  Watch(Hub);

  Hub->SetActive(false);

  EXPECT_FALSE(vcl::Application->OnException());
  NewButton("RaiseButton", "Boom")->Click();
  EXPECT_THAT(Trace, ElementsAre("display Boom"));
}

// Hubs share the one application event: B's activation displaces A. A's deactivation then clears
// the event although B holds it and still reports Active; only activating B again brings its
// handlers back.
TEST_F(HubActivation, LastActivationWinsAndAnyDeactivationLeavesNoHandler) {
  auto* A = Hub;
  auto* B = new VmExcept::TVelmar(Form.get());
  Watch(A, "A:");
  Watch(B, "B:");
  auto* Button = NewButton("RaiseButton", "Boom");

  A->SetActive(true);
  B->SetActive(true);
  Button->Click();
  EXPECT_THAT(Trace, ElementsAre("B:before Boom from RaiseButton", "display Boom", "B:after Boom from RaiseButton"));
  // A's handlers never ran, so A recorded no exception object.
  EXPECT_EQ(A->ExceptionObject(), nullptr);

  Trace.clear();
  A->SetActive(false);
  EXPECT_TRUE(B->Active());
  Button->Click();
  EXPECT_THAT(Trace, ElementsAre("display Boom"));

  Trace.clear();
  B->SetActive(true);
  Button->Click();
  EXPECT_THAT(Trace, ElementsAre("B:before Boom from RaiseButton", "display Boom", "B:after Boom from RaiseButton"));
  EXPECT_EQ(A->ExceptionObject(), nullptr);
}

// The ways a hub can go: the one holding the event, one displaced by Other, one never active while
// the application handler is set, or the form that owns a third, active hub.
enum class TGoing { InstalledHub, DisplacedHub, NeverActiveHub, FormOfInstalledHub };

// Supplies the names shown for parameters and used as test names; "Unknown" only for a value
// outside the enum.
const char* NameOf(TGoing Going) {
  switch (Going) {
    case TGoing::InstalledHub: return "InstalledHub";
    case TGoing::DisplacedHub: return "DisplacedHub";
    case TGoing::NeverActiveHub: return "NeverActiveHub";
    case TGoing::FormOfInstalledHub: return "FormOfInstalledHub";
  }
  return "Unknown";
}
// gtest finds this by argument-dependent lookup and prints the case name instead of the raw enum
// value.
void PrintTo(TGoing Going, std::ostream* Out) { *Out << NameOf(Going); }

class HubDestruction : public HubTest, public ::testing::WithParamInterface<TGoing> {};

// Whatever the hub held, its destruction leaves the application's event empty, so a later click is
// only displayed. In DisplacedHub, Other still holds the event, yet deleting Hub clears it anyway.
TEST_P(HubDestruction, ClearsApplicationEventWhateverItHeld) {
  auto* Other = new VmExcept::TVelmar(Form.get());
  Watch(Hub, "hub:");
  Watch(Other, "other:");
  std::unique_ptr<vcl::TForm> SecondForm;
  switch (GetParam()) {
    case TGoing::InstalledHub:
      Hub->SetActive(true);
      break;
    case TGoing::DisplacedHub:
      Hub->SetActive(true);
      Other->SetActive(true);
      break;
    case TGoing::NeverActiveHub:
      InstallApplicationHandler();
      break;
    case TGoing::FormOfInstalledHub: {
      SecondForm = std::make_unique<vcl::TForm>(nullptr);
      auto* Third = new VmExcept::TVelmar(SecondForm.get());
      Watch(Third, "third:");
      Third->SetActive(true);
      break;
    }
  }

  // FormOfInstalledHub destroys Third through its owning form; every other case deletes Hub
  // itself, and exchange leaves the fixture's pointer null rather than pointing at the freed hub.
  if (SecondForm)
    SecondForm.reset();
  else
    delete std::exchange(Hub, nullptr);

  EXPECT_FALSE(vcl::Application->OnException());
  NewButton("RaiseButton", "Boom")->Click();
  EXPECT_THAT(Trace, ElementsAre("display Boom"));
}

INSTANTIATE_TEST_SUITE_P(, HubDestruction,
                         ::testing::Values(TGoing::InstalledHub, TGoing::DisplacedHub, TGoing::NeverActiveHub,
                                           TGoing::FormOfInstalledHub),
                         [](const ::testing::TestParamInfo<TGoing>& Info) { return std::string(NameOf(Info.param)); });

// At design time Active is only a stored flag: activating, deactivating and destroying the hub
// never touch the event, so each of the three clicks reaches the application handler.
TEST_F(HubActivation, DesignerHubOnlyStoresFlag) {
  Form->SetDesigning(true);
  InstallApplicationHandler();
  Watch(Hub);
  auto* Button = NewButton("RaiseButton", "Boom");

  Hub->SetActive(true);
  EXPECT_TRUE(Hub->Active());
  Button->Click();
  Hub->SetActive(false);
  EXPECT_FALSE(Hub->Active());
  Button->Click();
  Hub->SetActive(true);
  delete std::exchange(Hub, nullptr);
  Button->Click();

  EXPECT_THAT(Trace, ElementsAre("app Boom", "app Boom", "app Boom"));
}

// A form read from text: the stored Active value, whether reading is in designer mode, whether the
// read hub should record the exception, and the Trace expected after one click.
struct TStoredHub {
  const char* Name;
  const char* Active;
  bool Designing;
  bool HubTakesException;
  std::vector<std::string> Trace;
};

void PrintTo(const TStoredHub& Case, std::ostream* Out) { *Out << Case.Name; }

class StoredHub : public HubTest, public ::testing::WithParamInterface<TStoredHub> {};

// Reading Active runs the same rule as SetActive: True installs the hub (unwatched, so only
// "display Boom" is traced), False clears the event, and in designer mode the application handler
// stays.
TEST_P(StoredHub, ReadingActiveRunsActivationRule) {
  const TStoredHub& Case = GetParam();
  InstallApplicationHandler();
  auto* Button = NewButton("RaiseButton", "Boom");

  std::unique_ptr<vcl::TComponent> Read = vcl::ReadComponent(std::string("object Main: TForm\n"
                                                                         "  object Velmar1: TVelmar\n"
                                                                         "    Active = ") +
                                                                 Case.Active +
                                                                 "\n"
                                                                 "    Inhibit = False\n"
                                                                 "  end\n"
                                                                 "end\n",
                                                             Case.Designing);
  auto* ReadHub = dynamic_cast<VmExcept::TVelmar*>(Read->FindComponent("Velmar1"));
  ASSERT_NE(ReadHub, nullptr);
  EXPECT_EQ(ReadHub->Active(), std::string_view(Case.Active) == "True");

  Button->Click();
  EXPECT_EQ(Trace, Case.Trace);
  // The hub records the button that raised the exception only when its own handler took it.
  EXPECT_EQ(ReadHub->ExceptionObject(), Case.HubTakesException ? Button : nullptr);
}

// Each case's Name is also its test name.
INSTANTIATE_TEST_SUITE_P(, StoredHub,
                         ::testing::Values(TStoredHub{"ActiveInstallsHub", "True", false, true, {"display Boom"}},
                                           TStoredHub{"InactiveClearsEvent", "False", false, false, {"display Boom"}},
                                           TStoredHub{"DesignerLeavesEvent", "True", true, false, {"app Boom"}}),
                         [](const ::testing::TestParamInfo<TStoredHub>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace hubtest
