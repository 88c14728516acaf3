// What the form file tests share: a fixture that leaves the application as it found
// it, and a printable form of a property value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "FormTestClasses.h"
#include "vcl/core/Application.h"
#include "vcl/core/TypInfo.h"

namespace formtest {

class FormFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedHandler = vcl::Application->OnException();
    FSavedDisplay = vcl::Application->ExceptionDisplay();
    vcl::Application->SetOnException({});
    Assignments.clear();
  }
  void TearDown() override {
    vcl::Application->SetOnException(FSavedHandler);
    vcl::Application->SetExceptionDisplay(FSavedDisplay);
    EXPECT_EQ(Live, 0) << "a test form or probe outlived its test";
  }

  // A handler of the application's own, to see whether reading a form replaces it.
  void InstallSentinel() {
    vcl::Application->SetOnException([this](vcl::TObject*, vcl::Exception*) { ++SentinelCalls; });
  }
  // Calls whatever handler the application holds; false when it holds none.
  bool RaiseThroughApplication(vcl::TObject* Sender) {
    if (!vcl::Application->OnException()) return false;
    vcl::Exception E("raised by the test");
    vcl::Application->OnException()(Sender, &E);
    return true;
  }

  int SentinelCalls = 0;

 private:
  vcl::TExceptionEvent FSavedHandler;
  vcl::TApplication::TExceptionDisplay FSavedDisplay;
};

// A value as text for comparing and for messages: references and methods by name.
inline std::string Show(const vcl::TValue& V) {
  struct TVisitor {
    std::string operator()(bool B) const { return B ? "True" : "False"; }
    std::string operator()(std::int32_t N) const { return std::to_string(N); }
    std::string operator()(const std::string& S) const { return "'" + S + "'"; }
    std::string operator()(vcl::TComponent* C) const { return C ? "->" + C->Name() : "nil"; }
    std::string operator()(const vcl::TMethodRef& M) const { return M.Name.empty() ? "nil" : M.Name + "()"; }
  };
  return std::visit(TVisitor{}, V);
}

}  // namespace formtest
