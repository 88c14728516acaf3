#include "DemoForm.h"

#include <cstdio>

#include "vcl/Classes.h"
#include "vcl/TypInfo.h"

const vcl::TMetaClass& TDemoForm::StaticClass() {
  static const vcl::TMetaClass Meta{"TDemoForm", &typeid(TDemoForm), &vcl::TForm::StaticClass(), vcl::Creator<TDemoForm>, {},
                                    {vcl::Method("RaiseButtonClick", &TDemoForm::RaiseButtonClick),
                                     vcl::Method("Velmar1AfterExcept", &TDemoForm::Velmar1AfterExcept)}};
  return Meta;
}
const vcl::TMetaClass& TDemoForm::ClassType() const { return StaticClass(); }

[[maybe_unused]] static const bool Registered = (vcl::RegisterClass(TDemoForm::StaticClass()), true);

void TDemoForm::RaiseButtonClick(vcl::TObject*) { throw vcl::Exception(FNextMessage); }

void TDemoForm::Velmar1AfterExcept(vcl::TObject* Sender, vcl::Exception* E) {
  auto* C = dynamic_cast<vcl::TComponent*>(Sender);
  std::printf("dispatched: \"%s\" from %s\n", E->Message().c_str(), C ? C->Name().c_str() : "(no component)");
  std::fflush(stdout);
}
