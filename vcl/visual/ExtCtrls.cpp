#include "ExtCtrls.h"

#include <QTimer>

#include "vcl/core/Application.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

const TMetaClass& TTimer::StaticClass() {
  static const TMetaClass Meta{"TTimer", &typeid(TTimer), &TComponent::StaticClass(), Creator<TTimer>,
                               {Prop("Enabled", &TTimer::Enabled, &TTimer::SetEnabled),
                                Prop("Interval", &TTimer::Interval, &TTimer::SetInterval),
                                Prop("OnTimer", &TTimer::OnTimer, &TTimer::SetOnTimer)}};
  return Meta;
}
const TMetaClass& TTimer::ClassType() const { return StaticClass(); }

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  qt::EnsureApplication();
  FTimer = std::make_unique<QTimer>();
  // Queued: the handler runs from the event loop, so it may release this timer.
  QObject::connect(
      FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { Tick(); }, Qt::QueuedConnection);
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool Value) {
  FEnabled = Value;
  Update();
}
void TTimer::SetInterval(int Value) {
  FInterval = Value;
  Update();
}
void TTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  Update();
}

// Runs only while enabled, with an interval and a handler, as the platform's timer does.
void TTimer::Update() {
  if (FEnabled && FInterval > 0 && FOnTimer)
    FTimer->start(FInterval);
  else
    FTimer->stop();
}

void TTimer::Tick() {
  Application->InvokeHandler(this, [this] { FOnTimer(this); });
}

}  // namespace vcl
