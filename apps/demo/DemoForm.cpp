#include "DemoForm.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "vcl/core/Classes.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/ExtCtrls.h"

const vcl::TMetaClass& TDemoForm::StaticClass() {
  static const vcl::TMetaClass Meta{"TDemoForm", &typeid(TDemoForm), &vcl::TForm::StaticClass(), vcl::Creator<TDemoForm>, {},
                                    {vcl::Method("RaiseButtonClick", &TDemoForm::RaiseButtonClick),
                                     vcl::Method("StdButtonClick", &TDemoForm::StdButtonClick),
                                     vcl::Method("MultiLineButtonClick", &TDemoForm::MultiLineButtonClick),
                                     vcl::Method("MarkupButtonClick", &TDemoForm::MarkupButtonClick),
                                     vcl::Method("DelayedButtonClick", &TDemoForm::DelayedButtonClick),
                                     vcl::Method("DelayTimerTimer", &TDemoForm::DelayTimerTimer),
                                     vcl::Method("Velmar1AfterExcept", &TDemoForm::Velmar1AfterExcept)}};
  return Meta;
}
const vcl::TMetaClass& TDemoForm::ClassType() const { return StaticClass(); }

[[maybe_unused]] static const bool Registered = (vcl::RegisterClass(TDemoForm::StaticClass()), true);

void TDemoForm::RaiseButtonClick(vcl::TObject*) {
  ++FRaised;
  std::string Message = "Something went wrong in the demo";
  if (!FMessages.empty()) {
    Message = std::move(FMessages.front());
    FMessages.pop_front();
  }
  throw vcl::Exception(Message);
}

// A standard library exception of another kind: it arrives carrying its what().
void TDemoForm::StdButtonClick(vcl::TObject*) {
  ++FRaised;
  std::vector<int> Empty;
  (void)Empty.at(3);
}

void TDemoForm::MultiLineButtonClick(vcl::TObject*) {
  ++FRaised;
  throw vcl::Exception("First line of the message\r\nsecond line\nthird line");
}

void TDemoForm::MarkupButtonClick(vcl::TObject*) {
  ++FRaised;
  throw vcl::Exception("<b>not bold</b> <script>alert('x')</script> & \"quoted\"");
}

// Starts the timer; its exception arrives a few seconds later, perhaps while a message
// box or the Clear question waits.
void TDemoForm::DelayedButtonClick(vcl::TObject*) {
  if (auto* Timer = dynamic_cast<vcl::TTimer*>(FindComponent("DelayTimer"))) Timer->SetEnabled(true);
}

void TDemoForm::DelayTimerTimer(vcl::TObject* Sender) {
  if (auto* Timer = dynamic_cast<vcl::TTimer*>(Sender)) Timer->SetEnabled(false);
  ++FRaised;
  throw vcl::Exception("Delayed exception from the timer");
}

void TDemoForm::Velmar1AfterExcept(vcl::TObject* Sender, vcl::Exception* E) {
  auto* C = dynamic_cast<vcl::TComponent*>(Sender);
  std::printf("dispatched: \"%s\" from %s\n", E->Message().c_str(), C ? C->Name().c_str() : "(no component)");
  std::fflush(stdout);
}
