/*
 * Wraps each control around a Qt widget that the control owns through a holder, with an event
 * filter that turns the widget's resize and close events into Resized and CloseRequested calls.
 * Parent and child keep a two-way link: the child stores its iterator into the parent's std::list
 * so it can leave in constant time, and the parent's destructor clears its children's links.
 * Changes to bounds, visibility or alignment call RequestAlign, which makes the parent rerun
 * AlignControls unless it is still loading.
 */
#include "Controls.h"

#include <QCloseEvent>
#include <iterator>
#include <stdexcept>

#include "vcl/core/TypInfo.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

void StartWidgets() { qt::EnsureApplication(); }

const TEnumInfo AlignInfo{"TAlign", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}};

struct TControl::TWidgetHolder {
  // QPointer: if Qt ever releases the widget on its own, the control sees null.
  QPointer<QWidget> Widget;
  // Removed from the widget before the widget is deleted, so nothing the widget sends while going
  // away reaches the filter.
  std::unique_ptr<TWidgetEvents> Events;
};

bool TWidgetEvents::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FControl->Handle()) {
    if (Event->type() == QEvent::Resize) {
      FControl->Resized();
    } else if (Event->type() == QEvent::Close) {
      // A veto ignores the event and consumes it, so Qt keeps the window open; every other event
      // passes on to the widget.
      if (!FControl->CloseRequested()) {
        Event->ignore();
        return true;
      }
    }
  }
  return false;
}

const TMetaClass& TControl::StaticClass() {
  static const TMetaClass Meta{"TControl",
                               &typeid(TControl),
                               &TComponent::StaticClass(),
                               nullptr,
                               {Prop("Left", &TControl::Left, &TControl::SetLeft),
                                Prop("Top", &TControl::Top, &TControl::SetTop),
                                Prop("Width", &TControl::Width, &TControl::SetWidth),
                                Prop("Height", &TControl::Height, &TControl::SetHeight)}};
  return Meta;
}
const TMetaClass& TControl::ClassType() const { return StaticClass(); }

// Widget must not be null: it is dereferenced below.
TControl::TControl(TComponent* AOwner, QWidget* Widget) : TComponent(AOwner), FWidget(std::make_unique<TWidgetHolder>()) {
  FWidget->Widget = Widget;
  FWidget->Events = std::make_unique<TWidgetEvents>(this);
  Widget->installEventFilter(FWidget->Events.get());
}

TControl::~TControl() {
  Destroying();
  DestroyComponents();
  // FInParent lets the child leave the parent's list without a search; a parent that went first
  // has already set FParent to null.
  if (FParent) FParent->FControls.erase(FInParent);
  FParent = nullptr;
  if (QWidget* W = FWidget->Widget) {
    W->removeEventFilter(FWidget->Events.get());
    delete W;
  }
}

QWidget* TControl::Handle() const noexcept { return FWidget->Widget; }

void TControl::SetParent(TWinControl* Value) {
  if (Value == FParent) return;
  if (Value == this) throw EInvalidOperation("A control cannot be its own parent");
  if (FParent) {
    TWinControl* Old = FParent;
    Old->FControls.erase(FInParent);
    FParent = nullptr;
    // FParent is cleared first, and the child has already left the list, so the old parent lays
    // out its remaining children without this one.
    Old->AlignUnlessLoading();
  }
  QWidget* W = Handle();
  if (W) {
    // The bounds are saved and put back so Left, Top, Width and Height survive the move into the
    // new parent's widget.
    QRect Bounds = W->geometry();
    W->hide();
    W->setParent(Value ? Value->ClientWidget() : nullptr);
    W->setGeometry(Bounds);
  }
  if (Value) {
    // std::list iterators stay valid while other children come and go, so this position stays
    // usable until this control leaves.
    FInParent = Value->FControls.insert(Value->FControls.end(), this);
    FParent = Value;
    ShowWidget();
    Value->AlignUnlessLoading();
  }
}

void TControl::Loaded() {
  TComponent::Loaded();
  if (!FParent)
    if (auto* Owner = dynamic_cast<TWinControl*>(this->Owner())) SetParent(Owner);
}

void TControl::ShowWidget() {
  QWidget* W = Handle();
  if (!W) return;
  // A child's widget shows with its parent; a control with no parent stays off screen.
  if (FParent) W->setVisible(FVisible);
}

int TControl::Left() const { return Handle() ? Handle()->x() : 0; }
int TControl::Top() const { return Handle() ? Handle()->y() : 0; }
int TControl::Width() const { return Handle() ? Handle()->width() : 0; }
int TControl::Height() const { return Handle() ? Handle()->height() : 0; }
void TControl::SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
void TControl::SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
void TControl::SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
void TControl::SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  QWidget* W = Handle();
  if (!W) return;
  // Negative sizes become 0: SetWidth(-5) gives width 0. For an aligned child the parent then
  // overrides part of this; an alTop child keeps only its height.
  W->setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
  RequestAlign();
  // A hidden widget hears of its new size only when shown; its children align now.
  if (auto* Self = dynamic_cast<TWinControl*>(this)) Self->AlignUnlessLoading();
}

bool TControl::Visible() const { return FVisible; }

void TControl::SetVisible(bool Value) {
  FVisible = Value;
  ShowWidget();
  // A hidden child is skipped by AlignControls, so realigning gives its space to the others.
  RequestAlign();
}

void TControl::SetAlign(TAlign Value) {
  FAlign = Value;
  RequestAlign();
}

void TControl::RequestAlign() {
  // Children with alNone never trigger a layout.
  if (FParent && FAlign != alNone) FParent->AlignUnlessLoading();
}

// ---- TWinControl

const TMetaClass& TWinControl::StaticClass() {
  static const TMetaClass Meta{"TWinControl", &typeid(TWinControl), &TControl::StaticClass()};
  return Meta;
}
const TMetaClass& TWinControl::ClassType() const { return StaticClass(); }

TWinControl::~TWinControl() {
  // Owned children go while this control is whole; they leave the list themselves.
  Destroying();
  DestroyComponents();
  for (TControl* C : FControls) {
    C->FParent = nullptr;
    if (QWidget* W = C->Handle()) {
      W->hide();
      // Qt deletes child widgets with their parent, so unparented widgets outlive this one; their
      // controls, now with no parent, later skip erasing themselves from this list.
      W->setParent(nullptr);
    }
  }
  FControls.clear();
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount()) throw std::out_of_range("Control index out of range");
  // Walks the list, so the cost grows with Index.
  return *std::next(FControls.begin(), Index);
}

void TWinControl::SetFocus() {
  QWidget* W = Handle();
  if (!W || !W->isVisible()) return;
  W->activateWindow();
  W->setFocus(Qt::OtherFocusReason);
}

void TWinControl::AlignUnlessLoading() {
  if (!ComponentState().Contains(csLoading)) AlignControls();
}

void TWinControl::Loaded() {
  TControl::Loaded();
  AlignControls();
}

void TWinControl::AlignControls() {
  QWidget* Client = ClientWidget();
  if (!Client) return;
  QRect R = Client->contentsRect();
  auto Place = [&](TAlign Which) {
    for (TControl* C : FControls) {
      QWidget* W = C->Handle();
      // Hidden, unaligned or widgetless children keep their geometry and take no space.
      if (C->FAlign != Which || !C->FVisible || !W) continue;
      int H = W->height(), Wd = W->width();
      switch (Which) {
        case alTop: W->setGeometry(R.left(), R.top(), R.width(), H); R.setTop(R.top() + H); break;
        // QRect's bottom is inclusive: in a rectangle with top 0 and height 100 (bottom 99), a
        // 10-high child lands at y = 99 + 1 - 10 = 90, and the bottom becomes 89.
        case alBottom: W->setGeometry(R.left(), R.bottom() + 1 - H, R.width(), H); R.setBottom(R.bottom() - H); break;
        case alLeft: W->setGeometry(R.left(), R.top(), Wd, R.height()); R.setLeft(R.left() + Wd); break;
        case alRight: W->setGeometry(R.right() + 1 - Wd, R.top(), Wd, R.height()); R.setRight(R.right() - Wd); break;
        // R is not shrunk here, so several alClient children all get the same rectangle. Example:
        // with 200x100 and an alTop of 20 and an alBottom of 10, the client gets 0,20,200,70.
        case alClient: W->setGeometry(R.left(), R.top(), std::max(R.width(), 0), std::max(R.height(), 0)); break;
        case alNone: break;
      }
    }
  };
  // Within each pass children are placed in list order, the order they were given this parent.
  for (TAlign A : {alTop, alBottom, alLeft, alRight, alClient}) Place(A);
}

}  // namespace vcl
