// The window recorder: lists every exception a hub dispatches in a window of its own.
#pragma once

#include <cstdint>

#include "hub/ExceptRecord.h"
#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/visual/Forms.h"

namespace vcl {
class TStatusBar;
class TButton;
class TStringGrid;
}  // namespace vcl

namespace vmWindow {

class QUARVEL_EXPORT TVelmarWindow : public vcl::TComponent, public VmExcept::TFieldSelection {
 public:
  explicit TVelmarWindow(vcl::TComponent* AOwner);
  ~TVelmarWindow() override;

  bool Active() const noexcept { return FActive; }
  // Out of line: the package exports it with the class's other operations.
  void SetActive(bool Value);
  vcl::TFormBorderStyle WindowBorder() const noexcept { return FWindowBorder; }
  void SetWindowBorder(vcl::TFormBorderStyle Value) { FWindowBorder = Value; }
  vcl::TPosition WindowDisplay() const noexcept { return FWindowDisplay; }
  void SetWindowDisplay(vcl::TPosition Value) { FWindowDisplay = Value; }
  std::int32_t WindowLeft() const noexcept { return FWindowLeft; }
  void SetWindowLeft(std::int32_t Value) { FWindowLeft = Value; }
  std::int32_t WindowTop() const noexcept { return FWindowTop; }
  void SetWindowTop(std::int32_t Value) { FWindowTop = Value; }
  std::int32_t WindowHeight() const noexcept { return FWindowHeight; }
  void SetWindowHeight(std::int32_t Value) { FWindowHeight = Value; }
  std::int32_t WindowWidth() const noexcept { return FWindowWidth; }
  void SetWindowWidth(std::int32_t Value) { FWindowWidth = Value; }
  const vcl::TNotifyEvent& OnBeforeRecord() const noexcept { return FOnBeforeRecord; }
  void SetOnBeforeRecord(vcl::TNotifyEvent Value) { FOnBeforeRecord = std::move(Value); }
  const vcl::TNotifyEvent& OnAfterRecord() const noexcept { return FOnAfterRecord; }
  void SetOnAfterRecord(vcl::TNotifyEvent Value) { FOnAfterRecord = std::move(Value); }

  // Acts only while Active and when Sender is a hub: builds the list window on the first
  // call, then appends one row per call and shows the window.
  void RecordException(vcl::TObject* Sender);

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  void QuarvelWindowCreate(vcl::TObject* Sender);
  void QuarvelWindowUpdate(vcl::TObject* Sender);
  void QuarvelButtonOnClick(vcl::TObject* Sender);

  // The window and its parts belong to the application's main form; the references are
  // guarded, so a released window reads null and the next recording builds a new one.
  bool FFirstRowBlank = false;
  vcl::TComponentRef<vcl::TForm> FListForm;
  vcl::TComponentRef<vcl::TStatusBar> FListStatusBar;
  vcl::TComponentRef<vcl::TButton> FClearButton;
  vcl::TComponentRef<vcl::TStringGrid> FListGrid;
  bool FWindowComplete = false;  // the build ran to its end
  bool FActive = false;
  vcl::TFormBorderStyle FWindowBorder = vcl::bsSizeToolWin;
  vcl::TPosition FWindowDisplay = vcl::poScreenCenter;
  std::int32_t FWindowLeft = 0;
  std::int32_t FWindowTop = 0;
  std::int32_t FWindowHeight = 100;
  std::int32_t FWindowWidth = 200;
  vcl::TNotifyEvent FOnBeforeRecord;
  vcl::TNotifyEvent FOnAfterRecord;
};

// The module's routines for a package's module table, and its registration with the
// designer's palette.
QUARVEL_EXPORT void Initialization();
QUARVEL_EXPORT void Finalization();
QUARVEL_EXPORT void Register();

}  // namespace vmWindow
