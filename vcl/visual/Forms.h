// Forms: top-level windows, the root component of a form file.
#pragma once

#include <memory>
#include <string>

#include "vcl/core/Export.h"
#include "vcl/visual/Controls.h"

namespace vcl {

struct TEnumInfo;
class TIcon;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
QUARVEL_EXPORT extern const TEnumInfo FormBorderStyleInfo;
QUARVEL_EXPORT extern const TEnumInfo PositionInfo;

// A window of its own. Closing it hides it and keeps it; closing the application's main
// form ends Application->Run().
class QUARVEL_EXPORT TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // Bytes as they are; the title bar shows them read as UTF-8.
  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& Value);
  TFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  // Applied when the window is shown for the first time.
  TPosition Position() const noexcept { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TFormStyle FormStyle() const noexcept { return FFormStyle; }
  void SetFormStyle(TFormStyle Value);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState Value);
  // The form's own icon; SetIcon copies the picture of Value.
  TIcon* Icon() const noexcept { return FIcon.get(); }
  void SetIcon(TIcon* Value);

  // Left and Top: the window's outer corner on the screen; Width and Height: its client area.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  // What the user sees: false once the user closed the window.
  bool Visible() const override;
  void SetVisible(bool Value) override;
  // Makes the window visible, also after the user closed it, and brings it to the front
  // unless a modal box waits (the box stays above it).
  void Show();
  void Hide() { SetVisible(false); }
  void Close();
  // Escape closes the window, whichever of its controls has the focus.
  bool CloseOnEscape() const noexcept { return FCloseOnEscape; }
  void SetCloseOnEscape(bool Value);

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 protected:
  bool CloseRequested() override;

 private:
  void ApplyWindowFlags();
  void ApplySizeRule();

  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDesigned;
  TFormStyle FFormStyle = fsNormal;
  std::string FCaption;
  std::unique_ptr<TIcon> FIcon;
  bool FShownOnce = false;
  bool FCloseOnEscape = false;
};

// The forms that exist, in the order they were created (a window that nobody owns can
// still be found and released).
class QUARVEL_EXPORT TScreen {
 public:
  int FormCount() const;
  TForm* Forms(int Index) const;
};
QUARVEL_EXPORT extern TScreen* const Screen;

}  // namespace vcl
