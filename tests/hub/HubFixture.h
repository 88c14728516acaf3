// What the hub tests share: a form owning a hub, buttons whose clicks throw, a file
// recorder writing into a fresh folder, and the application's exception display
// replaced by one that notes every call.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/ExceptRecord.h"
#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/StdCtrls.h"
#include "window/vmWindow.h"

namespace hubtest {

using TRecord = std::array<std::string, VmExcept::FieldCount>;

// The records of a text log written with the default delimiter, oldest first; none when
// the file does not exist. The header and the line ends are checked on the way.
std::vector<TRecord> ReadTextLog(const std::filesystem::path& File);

// The component name of an object, "-" for none, "(object)" for one that is no component.
std::string NameOf(const vcl::TObject* Obj);

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A button of Owner (the form by default) whose click throws vcl::Exception(Message).
  vcl::TButton* NewButton(const std::string& Name, const std::string& Message, vcl::TComponent* Owner = nullptr);
  // An active file recorder of Owner with every field on, logging to FileName in Dir.
  vmFile::TVelmarFile* NewFileRecorder(const std::string& FileName = "log.txt", vcl::TComponent* Owner = nullptr);
  // Sets both handlers of H to note "<Tag>before <message> from <sender>" and the like.
  void Watch(VmExcept::TVelmar* H, const std::string& Tag = "");
  // Installs a handler of the application's own, noting "app <message>".
  void InstallApplicationHandler();

  std::filesystem::path Dir;
  std::unique_ptr<vcl::TForm> Form;
  VmExcept::TVelmar* Hub = nullptr;
  // Every handler and display call, in order.
  std::vector<std::string> Trace;
  // What the display does besides noting "display <message>".
  std::function<void(vcl::Exception&)> OnDisplay;
  // The display the platform had before the test, its default.
  vcl::TApplication::TExceptionDisplay DefaultDisplay;

 private:
  vcl::TExceptionEvent FSavedHandler;
  std::string FSavedTitle;
};

}  // namespace hubtest
