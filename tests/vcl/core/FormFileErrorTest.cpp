// Form files with bad input: each raises EReadError naming the faulty line, and leaves
// nothing behind — no component, and no hub holding the application's exception event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FormFileFixture.h"
#include "FormTestClasses.h"
#include "hub/VmExcept.h"
#include "vcl/core/FormFile.h"

namespace formtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every case starts with an active hub and a probe, both created before the fault.
const std::string Prefix = R"(object Form1: TTestForm
  Probe = 1
  object Velmar1: TVelmar
    Active = True
    Inhibit = True
  end
  object Probe1: TProbe
    Tag = 2
  end
)";

// Probes nested inside each other, Deep<n> at nesting level n (the form is level 1).
std::string NestedProbes(int Levels) {
  std::string Open, Close;
  for (int Level = 2; Level <= Levels; ++Level) {
    std::string Indent(static_cast<std::size_t>(Level), ' ');
    Open += Indent + "object Deep" + std::to_string(Level) + ": TProbe\n";
    Close = Indent + "end\n" + Close;
  }
  return Open + Close + "end\n";
}

struct TBadCase {
  const char* Name;
  std::string Body;     // follows Prefix
  std::string AtLine;   // text of the line the error must name (its first occurrence)
  const char* Mention;  // what the message must mention
  friend void PrintTo(const TBadCase& C, std::ostream* Os) { *Os << C.Name; }
};

const TBadCase BadCases[] = {
    {"UnknownClass", "  object Thing1: TNoSuchClass\n  end\nend\n", "TNoSuchClass", "TNoSuchClass"},
    {"UnknownProperty", "  object Button1: TButton\n    Colour = 'red'\n  end\nend\n", "Colour", "Colour"},
    {"BooleanGivenQuotedYes", "  object F1: TVelmarFile\n    Active = 'yes'\n  end\nend\n", "'yes'", "Active"},
    {"BooleanGivenBareYes", "  object F1: TVelmarFile\n    Active = yes\n  end\nend\n", "= yes", "Active"},
    {"IntegerGivenString", "  object W1: TVelmarWindow\n    WindowLeft = 'ten'\n  end\nend\n", "'ten'", "WindowLeft"},
    {"IntegerOutOfRange", "  object W1: TVelmarWindow\n    WindowTop = 2147483648\n  end\nend\n", "2147483648",
     "WindowTop"},
    {"UnknownEnumerationName", "  object F1: TVelmarFile\n    FileType = ftPdf\n  end\nend\n", "ftPdf", "FileType"},
    {"UnresolvedReference", "  object Hub2: TVelmar\n    LogFile = NoSuchFile\n  end\n  object F1: TVelmarFile\n  end\nend\n",
     "NoSuchFile", "NoSuchFile"},
    {"ReferenceOfWrongClass",
     "  object Hub2: TVelmar\n    LogFile = Button1\n  end\n  object Button1: TButton\n  end\nend\n",
     "LogFile = Button1", "TVelmarFile"},
    {"UnknownMethod", "  object Button1: TButton\n    OnClick = NoSuchMethod\n  end\nend\n", "NoSuchMethod",
     "NoSuchMethod"},
    {"MethodOfWrongSignature", "  object Button1: TButton\n    OnClick = HubBeforeExcept\n  end\nend\n",
     "OnClick = HubBeforeExcept", "HubBeforeExcept"},
    {"DuplicateName", "  object Button1: TButton\n  end\n  object BUTTON1: TButton\n  end\nend\n", "BUTTON1", "BUTTON1"},
    {"DuplicateOfHubName", "  object velmar1: TVelmarFile\n  end\nend\n", "velmar1", "velmar1"},
    {"InvalidName", "  object Bad.Name: TButton\n  end\nend\n", "Bad.Name", "Bad.Name"},
    {"UnterminatedString", "  object Button1: TButton\n    Caption = 'Raise\n  end\nend\n", "'Raise", "string"},
    {"TruncatedFile", "  object Button1: TButton\n    Caption = 'Raise'", "Caption = 'Raise'", "end"},
    {"TextAfterTheEnd", "end\njunk\n", "junk", "end"},
    {"SecondFormAfterTheEnd", "end\nobject Form2: TTestForm\nend\n", "Form2", "end"},
    {"NestedTooDeep", NestedProbes(vcl::MaxFormNesting + 10), "Deep" + std::to_string(vcl::MaxFormNesting + 1) + ":",
     "nested deeper"},
};

int LineOf(const std::string& Text, const std::string& Needle) {
  std::size_t At = Text.find(Needle);
  if (At == std::string::npos) return -1;
  return 1 + static_cast<int>(std::count(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(At), '\n'));
}

class FormFileBadInput : public FormFileTest, public ::testing::WithParamInterface<TBadCase> {};

TEST_P(FormFileBadInput, RaisesEReadErrorAtTheLineAndReleasesEverything) {
  const std::string Text = Prefix + GetParam().Body;
  const int Line = LineOf(Text, GetParam().AtLine);
  ASSERT_GT(Line, 9) << "the fault must lie after the prefix";
  try {
    vcl::ReadComponent(Text);
    FAIL() << "read without error:\n" << Text;
  } catch (const vcl::EReadError& E) {
    EXPECT_THAT(E.Message(), StartsWith("Line " + std::to_string(Line) + ": ")) << Text;
    EXPECT_THAT(E.Message(), HasSubstr(GetParam().Mention));
  }
  // The hub and the probe were built and the hub had taken over before the fault...
  ASSERT_EQ(Assignments.size(), 2u);
  EXPECT_TRUE(Assignments[1].ApplicationHandler);
  // ...and both went with the error.
  EXPECT_EQ(Live, 0) << "components outlived the failed read";
  EXPECT_FALSE(vcl::Application->OnException()) << "a released hub still holds the event";
}

INSTANTIATE_TEST_SUITE_P(Table, FormFileBadInput, ::testing::ValuesIn(BadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A fault in the first line: nothing was built yet.
TEST_F(FormFileTest, BadFirstLineRaisesEReadErrorAtLineOne) {
  for (const char* Text : {"object Form1: TNoSuchForm\nend\n", "form Form1: TTestForm\nend\n", ""}) {
    SCOPED_TRACE(Text);
    try {
      vcl::ReadComponent(Text);
      ADD_FAILURE() << "read without error";
    } catch (const vcl::EReadError& E) {
      EXPECT_THAT(E.Message(), StartsWith("Line 1: "));
    }
    EXPECT_EQ(Live, 0);
  }
}

TEST_F(FormFileTest, MissingFormFileRaisesEFOpenError) {
  EXPECT_THROW(vcl::ReadComponentFile("/nonexistent/quarvel/Form.dfm"), vcl::EFOpenError);
}

}  // namespace
}  // namespace formtest
