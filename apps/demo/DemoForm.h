// The demo's main form: a button whose click raises the message it is given.
#pragma once

#include <string>

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

class TDemoForm : public vcl::TForm {
 public:
  explicit TDemoForm(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {}

  // The message the next click of RaiseButton raises.
  void SetNextMessage(std::string Message) { FNextMessage = std::move(Message); }

  void RaiseButtonClick(vcl::TObject* Sender);
  void Velmar1AfterExcept(vcl::TObject* Sender, vcl::Exception* E);

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  std::string FNextMessage;
};
