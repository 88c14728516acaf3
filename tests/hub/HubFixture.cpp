/*
 * Helpers shared by the hub tests: reading back a text log, naming objects, and a fixture that
 * gives each test a fresh temp folder and a form owning a hub. SetUp saves the application's
 * handler, title and display, then installs a display that notes every call in Trace and then runs
 * OnDisplay. TearDown frees the form with everything it owns, then puts the saved values back and
 * removes the folder. Buttons and recorders belong to the form unless another owner is given.
 */
#include "HubFixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace hubtest {

namespace fs = std::filesystem;

// Splits the bytes on "\r\n". The first line must be the header, and each later line must hold
// exactly one ';'-terminated value per record field.
std::vector<TRecord> ReadTextLog(const fs::path& File) {
  std::vector<TRecord> Records;
  if (!fs::exists(File)) return Records;
  std::ifstream In(File, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Bytes.ends_with("\r\n")) << File;

  std::vector<std::string> Lines;
  for (std::size_t Start = 0; Start < Bytes.size();) {
    std::size_t End = Bytes.find("\r\n", Start);
    if (End == std::string::npos) End = Bytes.size();
    Lines.push_back(Bytes.substr(Start, End - Start));
    // Skips the two-byte line end. A trailing "\r\n" leaves Start equal to the size, so no empty
    // last line is added.
    Start = End + 2;
  }
  if (Lines.empty()) return Records;
  EXPECT_EQ(Lines.front(), "Date;Time;User;Application;Class;Component;Message;Remark;");
  for (std::size_t I = 1; I < Lines.size(); ++I) {
    TRecord R;
    std::size_t Pos = 0;
    for (std::string& Field : R) {
      std::size_t End = Lines[I].find(';', Pos);
      if (End == std::string::npos) {
        // The remaining fields stay empty, and the record is still returned.
        ADD_FAILURE() << "short record line: " << Lines[I];
        break;
      }
      Field = Lines[I].substr(Pos, End - Pos);
      Pos = End + 1;
    }
    // For example, "a;b;x" after the last field's ';' leaves Pos short of the end and fails here.
    EXPECT_EQ(Pos, Lines[I].size()) << "record line runs on: " << Lines[I];
    Records.push_back(std::move(R));
  }
  return Records;
}

std::string NameOf(const vcl::TObject* Obj) {
  if (!Obj) return "-";
  auto* C = dynamic_cast<const vcl::TComponent*>(Obj);
  return C ? C->Name() : "(object)";
}

void HubTest::SetUp() {
  std::string Pattern = (fs::temp_directory_path() / "hub-test-XXXXXX").string();
  // mkdtemp fills in the X's of Pattern in place. The ASSERT ends SetUp if no folder could be
  // made.
  ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
  Dir = Pattern;

  // Saved before anything is replaced, so TearDown can restore them.
  FSavedHandler = vcl::Application->OnException();
  FSavedTitle = vcl::Application->Title();
  DefaultDisplay = vcl::Application->ExceptionDisplay();
  vcl::Application->SetExceptionDisplay([this](vcl::Exception& E) {
    Trace.push_back("display " + E.Message());
    if (OnDisplay) OnDisplay(E);
  });

  Form = std::make_unique<vcl::TForm>(nullptr);
  // The form owns the hub, so the fixture never deletes Hub itself.
  Hub = new VmExcept::TVelmar(Form.get());
}

void HubTest::TearDown() {
  // The hub clears the application's event when it goes, so it goes first.
  Form.reset();
  vcl::Application->SetOnException(FSavedHandler);
  vcl::Application->SetExceptionDisplay(DefaultDisplay);
  vcl::Application->SetTitle(FSavedTitle);
  // The error_code form keeps a failed removal from throwing out of TearDown.
  std::error_code Ec;
  fs::remove_all(Dir, Ec);
}

vcl::TButton* HubTest::NewButton(const std::string& Name, const std::string& Message, vcl::TComponent* Owner) {
  auto* B = new vcl::TButton(Owner ? Owner : Form.get());
  B->SetName(Name);
  // Message is captured by value, so the button does not depend on the caller's string.
  B->SetOnClick([Message](vcl::TObject*) { throw vcl::Exception(Message); });
  return B;
}

vmFile::TVelmarFile* HubTest::NewFileRecorder(const std::string& FileName, vcl::TComponent* Owner) {
  auto* F = new vmFile::TVelmarFile(Owner ? Owner : Form.get());
  F->SetFileName((Dir / FileName).string());
  F->SetWriteCurrDate(true);
  F->SetWriteCurrTime(true);
  F->SetWriteUserName(true);
  F->SetWriteExeName(true);
  F->SetWriteObjClass(true);
  F->SetWriteComponent(true);
  F->SetWriteExceptMsg(true);
  F->SetWriteUserRemark(true);
  F->SetActive(true);
  return F;
}

void HubTest::Watch(VmExcept::TVelmar* H, const std::string& Tag) {
  // Tag prefixes every entry, so two hubs can be told apart in one Trace.
  H->SetOnBeforeExcept([this, Tag](vcl::TObject* Sender, vcl::Exception* E) {
    Trace.push_back(Tag + "before " + E->Message() + " from " + NameOf(Sender));
  });
  H->SetOnAfterExcept([this, Tag](vcl::TObject* Sender, vcl::Exception* E) {
    Trace.push_back(Tag + "after " + E->Message() + " from " + NameOf(Sender));
  });
}

void HubTest::InstallApplicationHandler() {
  vcl::Application->SetOnException(
      vcl::TExceptionEvent([this](vcl::TObject*, vcl::Exception* E) { Trace.push_back("app " + E->Message()); }));
}

}  // namespace hubtest
