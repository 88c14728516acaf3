#include "StdCtrls.h"

#include <QPushButton>

#include "vcl/core/Application.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

namespace {
QPushButton* NewButton() {
  qt::EnsureApplication();
  auto* B = new QPushButton;
  B->setAutoDefault(false);
  return B;
}
}  // namespace

const TMetaClass& TButton::StaticClass() {
  static const TMetaClass Meta{"TButton", &typeid(TButton), &TWinControl::StaticClass(), Creator<TButton>,
                               {Prop("Caption", &TButton::Caption, &TButton::SetCaption),
                                Prop("OnClick", &TButton::OnClick, &TButton::SetOnClick)}};
  return Meta;
}
const TMetaClass& TButton::ClassType() const { return StaticClass(); }

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, NewButton()) {
  auto* B = static_cast<QPushButton*>(Handle());
  SetBounds(0, 0, 75, 25);
  // Queued: the handler runs from the event loop, not inside the widget's own mouse or
  // key handling, so it may release the button (its form, even) without pulling the
  // widget out from under Qt. The connection ends with the widget.
  QObject::connect(
      B, &QPushButton::clicked, B, [this] { Click(); }, Qt::QueuedConnection);
}

void TButton::SetCaption(const std::string& Value) {
  FCaption = Value;
  if (auto* B = static_cast<QPushButton*>(Handle())) B->setText(qt::Str(Value));
}

void TButton::Click() {
  Application->InvokeHandler(this, [this] {
    if (FOnClick) FOnClick(this);
  });
}

}  // namespace vcl
