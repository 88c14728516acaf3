// Standard controls.
#pragma once

#include <string>

#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/visual/Controls.h"

namespace vcl {

// A push button. An '&' in the caption marks the next letter as the accelerator: it is
// shown underlined and Alt with the letter clicks the button.
class QUARVEL_EXPORT TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);

  // Bytes as they are; the button shows them read as UTF-8.
  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& Value);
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
