// Controls: components with a widget on screen, their bounds, alignment and parent.
// The control owns its widget; the widget never owns the control. Qt parenting only
// places a child's widget inside its parent's.
#pragma once

#include <list>
#include <memory>

#include "vcl/core/Classes.h"
#include "vcl/core/Export.h"

class QWidget;

namespace vcl {

struct TEnumInfo;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
QUARVEL_EXPORT extern const TEnumInfo AlignInfo;

enum TControlStyleItem { csAcceptsControls, csCaptureMouse, csClickEvents, csFramed, csSetCaption, csOpaque, csDoubleClicks };
using TControlStyle = TSet<TControlStyleItem>;

class TWinControl;
class TWidgetEvents;

// Starts the windowing system (Qt's application object) if nothing started it yet:
// offscreen when there is no display. Every control does this when it is created.
QUARVEL_EXPORT void StartWidgets();

class QUARVEL_EXPORT TControl : public TComponent {
 public:
  // Releases the owned components, detaches the children, then the widget.
  ~TControl() override;

  TWinControl* Parent() const noexcept { return FParent; }
  // Places the control inside Value's widget; null takes it out (and hides it).
  void SetParent(TWinControl* Value);

  // Bounds in the parent's client area (a form: on the screen), read from the widget.
  int Left() const;
  void SetLeft(int Value);
  int Top() const;
  void SetTop(int Value);
  int Width() const;
  void SetWidth(int Value);
  int Height() const;
  void SetHeight(int Value);
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  virtual bool Visible() const;
  virtual void SetVisible(bool Value);

  TAlign Align() const noexcept { return FAlign; }
  void SetAlign(TAlign Value);

  TControlStyle ControlStyle() const noexcept { return FControlStyle; }
  void SetControlStyle(TControlStyle Value) { FControlStyle = Value; }

  // The widget that shows this control; null only if Qt released it.
  QWidget* Handle() const noexcept;

  // A control read from a form file without a parent is placed on its owner.
  void Loaded() override;

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 protected:
  // Widget: created by the derived class, owned from here on.
  TControl(TComponent* AOwner, QWidget* Widget);
  // Called by the widget's events (on the Qt side).
  virtual void Resized() {}
  virtual bool CloseRequested() { return true; }
  void RequestAlign();

 private:
  friend class TWinControl;
  friend class TWidgetEvents;
  void ShowWidget();

  struct TWidgetHolder;
  std::unique_ptr<TWidgetHolder> FWidget;
  // Kept by both sides: a child leaves its parent's list when it goes, a parent clears its
  // children's link when it goes.
  TWinControl* FParent = nullptr;
  std::list<TControl*>::iterator FInParent;  // this control's place in FParent's list
  TAlign FAlign = alNone;
  TControlStyle FControlStyle;
  bool FVisible = true;
};

// A control that holds other controls and lays out their alignment.
class QUARVEL_EXPORT TWinControl : public TControl {
 public:
  ~TWinControl() override;

  int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const;

  // Gives this control the keyboard focus and makes its window the active one; a
  // control that is not on the screen is left as it is.
  void SetFocus();

  // Places the aligned children: top and bottom first, then left and right, then the client.
  void AlignControls();
  // A control read from a form file aligns its children once, when the form is loaded.
  void Loaded() override;

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 protected:
  TWinControl(TComponent* AOwner, QWidget* Widget) : TControl(AOwner, Widget) {}
  void Resized() override { AlignControls(); }
  // The widget that children's widgets are placed in.
  virtual QWidget* ClientWidget() const { return Handle(); }
  // Alignment waits while this control is being read: its children arrive one by one.
  void AlignUnlessLoading();

 private:
  friend class TControl;
  // A list: a child leaves it in constant time through the position it keeps.
  std::list<TControl*> FControls;
};

}  // namespace vcl
