// Form files: writing and reading back every property, the golden file, and the moment
// at which each property is assigned while a form is read.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "FormFileFixture.h"
#include "FormTestClasses.h"
#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "support/TempFiles.h"
#include "vcl/core/FormFile.h"
#include "vcl/visual/StdCtrls.h"
#include "window/vmWindow.h"

namespace formtest {
namespace {

using namespace std::string_literals;
using VmExcept::TVelmar;
using vcl::TComponent;
using vmFile::TVelmarFile;
using vmWindow::TVelmarWindow;

// Looks up the property by name in the component's class metadata and stores a method reference
// that carries the method's name and the form it is bound to. ASSERT_NE returns only from this
// void helper, so callers go on after a missing property, with the failure recorded.
void SetMethod(TComponent& C, std::string_view Prop, const std::string& Method, TComponent& Form) {
  const vcl::TPropInfo* P = C.ClassType().FindProp(Prop);
  ASSERT_NE(P, nullptr) << Prop;
  P->Set(C, vcl::TValue(vcl::TMethodRef{Method, &Form}));
}

// Looks up a component owned by Form and casts it to T. Both an unknown name and a component of
// another class give null and record a non-fatal failure, so callers must check the pointer before
// using it.
template <class T>
T* Named(TComponent& Form, std::string_view Name) {
  auto* C = dynamic_cast<T*>(Form.FindComponent(Name));
  if (!C) ADD_FAILURE() << "no " << Name;
  return C;
}

// Every property of these carries a value other than its default.
const std::vector<std::string> FullySet{"MainForm", "Velmar1", "VelmarFile1", "VelmarWindow1", "RaiseButton", "Probe1"};

// A form with every component class the components use: one of each fully set, and a
// few left at empty strings and nil.
std::unique_ptr<TTestForm> BuildForm() {
  auto Form = std::make_unique<TTestForm>(nullptr);
  Form->SetName("MainForm");
  // The caption holds both kinds of quote, CR LF, a lone CR, a lone LF, an embedded zero and bytes
  // at or above 0x80, so every branch of the writer's string escaping is exercised. The s suffix
  // keeps the zero and the text after it in the string.
  Form->SetCaption("Main 'form' \"quoted\"\r\nnext\rline\nend\0zero\x80\xe4\xff"s);
  Form->SetProbe(-7);
  Form->SetBounds(-30, 40, 640, 480);

  // Left inactive, so it comes before the active hub: read after it, it would clear the
  // application's handler again.
  auto* Spare = new TVelmar(Form.get());
  Spare->SetName("SpareHub");

  auto* Hub = new TVelmar(Form.get());
  Hub->SetName("Velmar1");
  Hub->SetActive(true);
  Hub->SetInhibit(true);
  Hub->SetUserRemark("it's ''twice'' #13 \t tab\x85\xa0");
  SetMethod(*Hub, "OnBeforeExcept", "HubBeforeExcept", *Form);
  SetMethod(*Hub, "OnAfterExcept", "HubAfterExcept", *Form);

  auto* File = new TVelmarFile(Form.get());
  File->SetName("VelmarFile1");
  File->SetActive(true);
  File->SetTextDelimiter("'|'");
  File->SetHtmlBackgroundColor("#102030");
  File->SetHtmlTextColor("");  // empty, unlike its default
  File->SetFileName("/var/log/Quarvel 'main'.htm");
  File->SetFileType(vmFile::ftHTML);
  File->SetWriteCurrDate(true);
  File->SetWriteCurrTime(true);
  File->SetWriteUserName(true);
  File->SetWriteExeName(true);
  File->SetWriteObjClass(true);
  File->SetWriteComponent(true);
  File->SetWriteExceptMsg(true);
  File->SetWriteUserRemark(true);
  SetMethod(*File, "OnBeforeRecord", "FileBeforeRecord", *Form);
  SetMethod(*File, "OnAfterRecord", "FileAfterRecord", *Form);

  auto* Window = new TVelmarWindow(Form.get());
  Window->SetName("VelmarWindow1");
  Window->SetActive(true);
  Window->SetWriteCurrDate(true);
  Window->SetWriteCurrTime(true);
  Window->SetWriteUserName(true);
  Window->SetWriteExeName(true);
  Window->SetWriteObjClass(true);
  Window->SetWriteComponent(true);
  Window->SetWriteExceptMsg(true);
  Window->SetWriteUserRemark(true);
  Window->SetWindowBorder(vcl::bsDialog);
  Window->SetWindowDisplay(vcl::poDefaultPosOnly);
  Window->SetWindowLeft(-120);
  // WindowTop and WindowWidth sit at the two ends of the 32-bit range, so writing and reading
  // integers is checked at both limits.
  Window->SetWindowTop(INT32_MIN);
  Window->SetWindowHeight(480);
  Window->SetWindowWidth(INT32_MAX);
  SetMethod(*Window, "OnBeforeRecord", "WindowBeforeRecord", *Form);
  SetMethod(*Window, "OnAfterRecord", "WindowAfterRecord", *Form);

  Hub->SetLogFile(File);  // declared after the hub: a forward reference
  Hub->SetLogWindow(Window);

  auto* Button = new vcl::TButton(Form.get());
  Button->SetName("RaiseButton");
  Button->SetBounds(8, 16, 120, 30);
  Button->SetCaption("&Raise #1 \xc3\xa9");
  SetMethod(*Button, "OnClick", "ButtonClick", *Form);

  // Left at its defaults, so a nil OnClick is written and read back. It is kept out of FullySet
  // for that reason.
  auto* Blank = new vcl::TButton(Form.get());
  Blank->SetName("BlankButton");

  auto* Probe = new TProbe(Form.get());
  Probe->SetName("Probe1");
  Probe->SetTag(-1);
  return Form;
}

// Compares every property of Want's class through Show, so component references compare by name
// and not by address. A non-null reference read into Got must point at the read form or at one of
// its owned components, which catches a reference resolved into the written form. If the class
// names differ, the ASSERT returns early, since Want's property list would not fit Got.
void ExpectSameComponent(const TComponent& Want, const TComponent& Got, const TComponent& GotForm) {
  EXPECT_EQ(Want.Name(), Got.Name());
  ASSERT_EQ(Want.ClassName(), Got.ClassName()) << Want.Name();
  for (const vcl::TPropInfo* P : Want.ClassType().AllProps()) {
    vcl::TValue Read = P->Get(Got);
    EXPECT_EQ(Show(P->Get(Want)), Show(Read)) << Want.Name() << "." << P->Name;
    if (auto* Ref = std::get_if<TComponent*>(&Read); Ref && *Ref) {
      EXPECT_TRUE(*Ref == &GotForm || (*Ref)->Owner() == &GotForm) << P->Name << " points out of the form read";
    }
  }
}

// Pairs owned components by index, so the written and read forms must list them in the same order.
// A count mismatch stops the check before any indexing.
void ExpectSameForm(const TComponent& Want, const TComponent& Got) {
  ExpectSameComponent(Want, Got, Got);
  ASSERT_EQ(Want.ComponentCount(), Got.ComponentCount());
  for (int I = 0; I < Want.ComponentCount(); ++I) ExpectSameComponent(*Want.Components(I), *Got.Components(I), Got);
}

// QUARVEL_TEST_DATA must expand to a string literal, because it is joined to the file name by
// literal concatenation.
const std::string GoldenFile = QUARVEL_TEST_DATA "/TestForm.dfm";

// ---- writing and reading back

using FormFileRoundTrip = FormFileTest;

// Guards the test form itself: a value left at its default would prove nothing.
TEST_F(FormFileRoundTrip, TestFormSetsEveryPropertyAwayFromItsDefault) {
  // A fresh instance made through the class's own creator gives each default, and every property
  // of a fully set component must print differently from it. The form is picked by comparing its
  // own name rather than by lookup.
  auto Form = BuildForm();
  for (const std::string& Name : FullySet) {
    TComponent* C = Name == Form->Name() ? Form.get() : Form->FindComponent(Name);
    ASSERT_NE(C, nullptr) << Name;
    std::unique_ptr<TComponent> Fresh(C->ClassType().Create(nullptr));
    for (const vcl::TPropInfo* P : C->ClassType().AllProps())
      EXPECT_NE(Show(P->Get(*C)), Show(P->Get(*Fresh))) << Name << "." << P->Name;
  }
}

// Writing the copy must reproduce the first text byte for byte, so reading drops nothing that
// writing puts out, including the order of the components.
TEST_F(FormFileRoundTrip, ReadBackFormHasEveryValueOfTheWrittenOne) {
  auto Original = BuildForm();
  const std::string Text = vcl::WriteComponent(*Original);
  auto Copy = vcl::ReadComponent(Text);
  ASSERT_NE(dynamic_cast<TTestForm*>(Copy.get()), nullptr);
  ExpectSameForm(*Original, *Copy);
  EXPECT_EQ(vcl::WriteComponent(*Copy), Text);
}

// The golden file pins the exact output format. The built form must write out as exactly its
// bytes, reading the file must rebuild the same values, and writing what was read must give those
// bytes again. Any change to the writer's output requires updating this file.
TEST_F(FormFileRoundTrip, WrittenFormMatchesTheGoldenFile) {
  const std::string Golden = quarvel_test::ReadBytes(GoldenFile);
  auto Original = BuildForm();
  EXPECT_EQ(vcl::WriteComponent(*Original), Golden);

  auto Read = vcl::ReadComponentFile(GoldenFile);
  ExpectSameForm(*Original, *Read);
  EXPECT_EQ(vcl::WriteComponent(*Read), Golden);
}

// Each event of the copy is called directly, and the copy's Calls must list them in that order
// with their senders. The original's Calls must stay empty, which shows the method references were
// bound to the form that was read.
TEST_F(FormFileRoundTrip, EventsReadBackCallTheFormThatWasRead) {
  auto Original = BuildForm();
  auto Copy = vcl::ReadComponent(vcl::WriteComponent(*Original));
  auto& Form = dynamic_cast<TTestForm&>(*Copy);
  auto* Button = Named<vcl::TButton>(Form, "RaiseButton");
  auto* Hub = Named<TVelmar>(Form, "Velmar1");
  auto* File = Named<TVelmarFile>(Form, "VelmarFile1");
  auto* Window = Named<TVelmarWindow>(Form, "VelmarWindow1");
  ASSERT_TRUE(Button && Hub && File && Window);

  vcl::Exception E("x");
  Button->OnClick()(Button);
  Hub->OnBeforeExcept()(Button, &E);
  Hub->OnAfterExcept()(Button, &E);
  File->OnBeforeRecord()(Hub);
  File->OnAfterRecord()(Hub);
  Window->OnBeforeRecord()(Hub);
  Window->OnAfterRecord()(Hub);
  const std::vector<std::pair<std::string, vcl::TObject*>> Expected{
      {"ButtonClick", Button},    {"HubBeforeExcept", Button}, {"HubAfterExcept", Button},
      {"FileBeforeRecord", Hub},  {"FileAfterRecord", Hub},    {"WindowBeforeRecord", Hub},
      {"WindowAfterRecord", Hub},
  };
  EXPECT_EQ(Form.Calls, Expected);
  EXPECT_TRUE(dynamic_cast<TTestForm&>(*Original).Calls.empty());

  // Events left unset on BlankButton and SpareHub must read back as empty callables.
  EXPECT_FALSE(Named<vcl::TButton>(Form, "BlankButton")->OnClick());
  EXPECT_FALSE(Named<TVelmar>(Form, "SpareHub")->OnBeforeExcept());
}

// The ways a value may be spelled, each read as the form's Caption or a probe's Tag.
TEST_F(FormFileRoundTrip, ValueSpellingsReadAsTheirValues) {
  // Covers doubled quotes inside a string, #n character codes, quoted and coded parts joined with
  // no separator, and + joining pieces across a line break. The 'a'#0'b' case expects three
  // characters, hence the s suffix on the expected value.
  const struct {
    const char* Text;
    std::string Caption;
  } Strings[] = {
      {"''", ""},
      {"'it''s'", "it's"},
      {"''''", "'"},
      {"#13#10", "\r\n"},
      {"'a'#0'b'", "a\0b"s},
      {"#228'x'#255", "\xe4x\xff"},
      {"'\xe4\x80'", "\xe4\x80"},
      {"'ab' + 'cd'", "abcd"},
      {"'ab' +\r\n    'cd' + #33", "abcd!"},
      {"' spaces '", " spaces "},
  };
  for (const auto& S : Strings) {
    auto Form = vcl::ReadComponent("object F: TTestForm\n  Caption = "s + S.Text + "\n  Probe = 1\nend\n");
    EXPECT_EQ(dynamic_cast<TTestForm&>(*Form).Caption(), S.Caption) << S.Text;
  }
  const struct {
    const char* Text;
    std::int32_t Tag;
  } Integers[] = {{"0", 0}, {"+5", 5}, {"-0", 0}, {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}};
  for (const auto& N : Integers) {
    // These texts use CR LF line ends, tab indentation and no final newline, so those layouts are
    // read too. -2147483648 and 2147483647 are the ends of the 32-bit range.
    auto Form = vcl::ReadComponent("object F: TTestForm\r\n\tobject P: TProbe\r\n\t\tTag = "s + N.Text + "\r\n\tend\r\nend");
    EXPECT_EQ(Named<TProbe>(*Form, "P")->Tag(), N.Tag) << N.Text;
  }
}

// Names in any letter case read as the declared ones, and are written as declared.
TEST_F(FormFileRoundTrip, NamesInAnyLetterCaseReadAsDeclared) {
  // Keywords, class names, property names, enumeration names, booleans, nil, method names and
  // references all appear in unusual letter case.
  const char* Text = R"(OBJECT MainForm: ttestform
  CAPTION = 'x'
  probe = 3
  Object Velmar1: TVELMAR
    active = FALSE
    onbeforeexcept = HUBBEFOREEXCEPT
    LOGFILE = velmarfile1
  END
  object VelmarFile1: TVelmarFile
    filetype = FTHTML
    writecurrdate = true
    OnAfterRecord = NIL
  end
end
)";
  auto Form = vcl::ReadComponent(Text);
  auto* Hub = Named<TVelmar>(*Form, "Velmar1");
  auto* File = Named<TVelmarFile>(*Form, "VelmarFile1");
  ASSERT_TRUE(Hub && File);
  EXPECT_EQ(Form->ClassName(), "TTestForm");
  EXPECT_EQ(dynamic_cast<TTestForm&>(*Form).Caption(), "x");
  EXPECT_EQ(Hub->LogFile(), File);
  EXPECT_EQ(File->FileType(), vmFile::ftHTML);
  EXPECT_TRUE(File->WriteCurrDate());
  // The write-back must use each declared spelling. Every expected line includes its indentation,
  // so the nesting depth is checked as well.
  std::string Written = vcl::WriteComponent(*Form);
  for (const char* Line : {"object MainForm: TTestForm\n", "  Caption = 'x'\n", "    Active = False\n",
                           "    OnBeforeExcept = HubBeforeExcept\n", "    LogFile = VelmarFile1\n",
                           "    FileType = ftHTML\n", "    WriteCurrDate = True\n", "    OnAfterRecord = nil\n"})
    EXPECT_NE(Written.find(Line), std::string::npos) << Line << " in\n" << Written;
}

// ---- when properties are assigned

using FormFileReading = FormFileTest;

// HubForm fills in %s. The Before and After probes note whether the application held a handler
// just before and just after the hub's properties are read.
const char* const HubBetweenProbes = R"(object Form1: TTestForm
  object Before: TProbe
    Tag = 1
  end
  object Velmar1: TVelmar
    Active = %s
    Inhibit = True
  end
  object After: TProbe
    Tag = 2
  end
end
)";

// Replaces the single %s (two characters) with True or False.
std::string HubForm(bool Active) {
  std::string T = HubBetweenProbes;
  T.replace(T.find("%s"), 2, Active ? "True" : "False");
  return T;
}

// Assignments[0] is Before's Tag and Assignments[1] is After's. The hub must therefore install its
// handler while its own properties are read, not once the whole form has loaded.
TEST_F(FormFileReading, ActiveHubInstallsItsHandlerAsSoonAsItIsRead) {
  auto Form = vcl::ReadComponent(HubForm(true));
  ASSERT_EQ(Assignments.size(), 2u);
  EXPECT_FALSE(Assignments[0].ApplicationHandler) << "installed before Active was read";
  EXPECT_TRUE(Assignments[1].ApplicationHandler) << "not installed when Active was read";

  // The handler in place is this hub's.
  auto* Hub = Named<TVelmar>(*Form, "Velmar1");
  TProbe Sender(nullptr);
  // Raising through the application must reach this hub, which records the sender. Releasing the
  // form must then take the handler away.
  ASSERT_TRUE(RaiseThroughApplication(&Sender));
  EXPECT_EQ(Hub->ExceptionObject(), &Sender);

  Form.reset();
  EXPECT_FALSE(vcl::Application->OnException()) << "the released hub still holds the event";
}

// The sentinel is in place before the read, so Before still sees a handler. The inactive hub
// clears it when read, so After sees none and none remains afterwards.
TEST_F(FormFileReading, InactiveHubClearsTheApplicationsHandlerAsSoonAsItIsRead) {
  InstallSentinel();
  auto Form = vcl::ReadComponent(HubForm(false));
  ASSERT_EQ(Assignments.size(), 2u);
  EXPECT_TRUE(Assignments[0].ApplicationHandler);
  EXPECT_FALSE(Assignments[1].ApplicationHandler);
  EXPECT_FALSE(vcl::Application->OnException());
}

// Both references name components declared later in the text. Each must resolve to that component
// and not stay null.
TEST_F(FormFileReading, ReferencesReachComponentsDeclaredLater) {
  auto Form = vcl::ReadComponent(R"(object Form1: TTestForm
  object Velmar1: TVelmar
    Active = False
    LogFile = VelmarFile1
    LogWindow = VelmarWindow1
  end
  object VelmarFile1: TVelmarFile
  end
  object VelmarWindow1: TVelmarWindow
  end
end
)");
  auto* Hub = Named<TVelmar>(*Form, "Velmar1");
  ASSERT_NE(Hub, nullptr);
  EXPECT_EQ(Hub->LogFile(), Form->FindComponent("VelmarFile1"));
  EXPECT_EQ(Hub->LogWindow(), Form->FindComponent("VelmarWindow1"));
  EXPECT_NE(Hub->LogFile(), nullptr);
  EXPECT_NE(Hub->LogWindow(), nullptr);
}

// The second argument is true, and every probe and form must already carry csDesigning when its
// value is assigned. Neither Active = True on Velmar1 nor Active = False on Velmar2 may disturb
// the sentinel.
TEST_F(FormFileReading, DesigningMarksEveryComponentBeforeItsPropertiesAndSparesTheApplication) {
  InstallSentinel();
  auto Form = vcl::ReadComponent(R"(object Form1: TTestForm
  Probe = 1
  object Velmar1: TVelmar
    Active = True
  end
  object Probe1: TProbe
    Tag = 2
  end
  object Velmar2: TVelmar
    Active = False
  end
end
)",
                                 true);
  // The two entries come from Form1's Probe and Probe1's Tag; the hubs note nothing.
  ASSERT_EQ(Assignments.size(), 2u);
  for (const TAssignment& A : Assignments) {
    EXPECT_TRUE(A.Designing) << A.Component << " was assigned outside the designer state";
    EXPECT_TRUE(A.ApplicationHandler) << A.Component;
  }
  EXPECT_TRUE(Form->ComponentState().Contains(vcl::csDesigning));
  for (int I = 0; I < Form->ComponentCount(); ++I)
    EXPECT_TRUE(Form->Components(I)->ComponentState().Contains(vcl::csDesigning)) << Form->Components(I)->Name();
  EXPECT_TRUE(Named<TVelmar>(*Form, "Velmar1")->Active());

  // Raising before and after releasing the form must each reach the sentinel, giving one call and
  // then two.
  ASSERT_TRUE(RaiseThroughApplication(nullptr));
  EXPECT_EQ(SentinelCalls, 1) << "the application's handler was replaced";
  Form.reset();
  ASSERT_TRUE(RaiseThroughApplication(nullptr));
  EXPECT_EQ(SentinelCalls, 2) << "releasing the designed hubs touched the application";
}

}  // namespace
}  // namespace formtest
