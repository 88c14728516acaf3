// The demo's main form: buttons that raise exceptions of several kinds, one of them
// late, from a timer.
#pragma once

#include <deque>
#include <string>

#include "vcl/core/SysUtils.h"
#include "vcl/visual/Forms.h"

class TDemoForm : public vcl::TForm {
 public:
  explicit TDemoForm(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {}

  // The messages the next clicks of RaiseButton raise, in order; once they are used up,
  // a click raises a message of its own.
  void SetNextMessage(std::string Message) { FMessages.push_back(std::move(Message)); }
  int Raised() const noexcept { return FRaised; }

  void RaiseButtonClick(vcl::TObject* Sender);
  void StdButtonClick(vcl::TObject* Sender);
  void MultiLineButtonClick(vcl::TObject* Sender);
  void MarkupButtonClick(vcl::TObject* Sender);
  void DelayedButtonClick(vcl::TObject* Sender);
  void DelayTimerTimer(vcl::TObject* Sender);
  void Velmar1AfterExcept(vcl::TObject* Sender, vcl::Exception* E);

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  std::deque<std::string> FMessages;
  int FRaised = 0;
};
