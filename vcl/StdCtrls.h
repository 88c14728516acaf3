// Standard controls.
#pragma once

#include <string>

#include "Classes.h"
#include "Events.h"
#include "Export.h"

namespace vcl {

class QUARVEL_EXPORT TButton : public TComponent {
 public:
  explicit TButton(TComponent* AOwner) : TComponent(AOwner) {}

  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(std::string Value) { FCaption = std::move(Value); }
  const TNotifyEvent& OnClick() const noexcept { return FOnClick; }
  void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }

  // A click, as the user makes it: OnClick runs behind the application's event boundary.
  void Click();

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  std::string FCaption;
  TNotifyEvent FOnClick;
};

}  // namespace vcl
