/*
 * Gives TButton its metaclass, publishing Caption and OnClick, and makes a click run OnClick
 * behind the application's exception boundary.
 */
#include "StdCtrls.h"

#include "Application.h"
#include "TypInfo.h"

namespace vcl {

const TMetaClass& TButton::StaticClass() {
  static const TMetaClass Meta{"TButton", &typeid(TButton), &TComponent::StaticClass(), Creator<TButton>,
                               {Prop("Caption", &TButton::Caption, &TButton::SetCaption),
                                Prop("OnClick", &TButton::OnClick, &TButton::SetOnClick)}};
  return Meta;
}
const TMetaClass& TButton::ClassType() const { return StaticClass(); }

void TButton::Click() {
  Application->InvokeHandler(this, [this] {
    // With no handler assigned, a click does nothing.
    if (FOnClick) FOnClick(this);
  });
}

}  // namespace vcl
