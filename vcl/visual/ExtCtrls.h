// The timer: runs its handler at an interval, behind the application's event boundary.
#pragma once

#include <memory>

#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"

class QTimer;

namespace vcl {

class QUARVEL_EXPORT TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  // Milliseconds; 0 stops the timer.
  int Interval() const noexcept { return FInterval; }
  void SetInterval(int Value);
  const TNotifyEvent& OnTimer() const noexcept { return FOnTimer; }
  void SetOnTimer(TNotifyEvent Value);

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  void Update();
  void Tick();

  bool FEnabled = true;
  int FInterval = 1000;
  TNotifyEvent FOnTimer;
  std::unique_ptr<QTimer> FTimer;
};

}  // namespace vcl
