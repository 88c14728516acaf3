#include "ComCtrls.h"

#include <QLabel>
#include <QSizeGrip>
#include <QWidget>

#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

// ---- panels

void TStatusPanel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  FBar.UpdatePanels();
}
void TStatusPanel::SetBevel(TStatusPanelBevel Value) {
  FBevel = Value;
  FBar.UpdatePanels();
}
void TStatusPanel::SetText(std::string Value) {
  FText = std::move(Value);
  FBar.UpdatePanels();
}
void TStatusPanel::SetWidth(int Value) {
  FWidth = std::max(Value, 0);
  FBar.UpdatePanels();
}

TStatusPanel* TStatusPanels::Add() {
  FItems.push_back(std::make_unique<TStatusPanel>(FBar, Count()));
  FBar.UpdatePanels();
  return FItems.back().get();
}

TStatusPanel* TStatusPanels::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EInvalidOperation("List index out of bounds (" + IntToStr(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)].get();
}

void TStatusPanels::Clear() {
  FItems.clear();
  FBar.UpdatePanels();
}

// ---- the bar

namespace {

// The bar's widget: one label per panel, and the size grip at the right end.
class TStatusBarWidget : public QWidget {
 public:
  TStatusBarWidget() : Grip(new QSizeGrip(this)) {}
  std::vector<QLabel*> Labels;
  QSizeGrip* Grip;
};

QWidget* NewBar() {
  qt::EnsureApplication();
  return new TStatusBarWidget;
}

}  // namespace

const TMetaClass& TStatusBar::StaticClass() {
  static const TMetaClass Meta{"TStatusBar", &typeid(TStatusBar), &TWinControl::StaticClass(), Creator<TStatusBar>,
                               {Prop("SizeGrip", &TStatusBar::SizeGrip, &TStatusBar::SetSizeGrip)}};
  return Meta;
}
const TMetaClass& TStatusBar::ClassType() const { return StaticClass(); }

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner, NewBar()) {
  SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csOpaque, csDoubleClicks});
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
  UpdatePanels();
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::SetSizeGrip(bool Value) {
  FSizeGrip = Value;
  UpdatePanels();
}

void TStatusBar::Resized() {
  TWinControl::Resized();
  UpdatePanels();
}

void TStatusBar::UpdatePanels() {
  auto* W = static_cast<TStatusBarWidget*>(Handle());
  if (!W) return;
  while (static_cast<int>(W->Labels.size()) > FPanels.Count()) {
    delete W->Labels.back();
    W->Labels.pop_back();
  }
  while (static_cast<int>(W->Labels.size()) < FPanels.Count()) {
    auto* L = new QLabel(W);
    L->setTextFormat(Qt::PlainText);  // a panel shows its text as it is, never as markup
    L->lower();                       // controls placed on the bar lie over the panels
    L->show();
    W->Labels.push_back(L);
  }
  // Called for every change of any panel (a record count renewed per recording): only
  // what differs reaches the labels, since each change of a label lays it out again.
  int X = 0;
  for (int I = 0; I < FPanels.Count(); ++I) {
    TStatusPanel* P = FPanels.Items(I);
    QLabel* L = W->Labels[static_cast<std::size_t>(I)];
    const QString Text = qt::Str(P->Text());
    if (L->text() != Text) L->setText(Text);
    const Qt::Alignment Align = Qt::AlignVCenter | (P->Alignment() == taCenter        ? Qt::AlignHCenter
                                                    : P->Alignment() == taRightJustify ? Qt::AlignRight
                                                                                       : Qt::AlignLeft);
    if (L->alignment() != Align) L->setAlignment(Align);
    const int Frame = P->Bevel() == pbNone      ? QFrame::NoFrame
                      : P->Bevel() == pbRaised ? QFrame::Panel | QFrame::Raised
                                               : QFrame::Panel | QFrame::Sunken;
    if (L->frameStyle() != Frame) L->setFrameStyle(Frame);
    // The last panel reaches the bar's right end, as the platform's status bar draws it.
    const bool Last = I == FPanels.Count() - 1;
    const QRect Place(X, 0, Last ? std::max(P->Width(), W->width() - X) : P->Width(), W->height());
    if (L->geometry() != Place) L->setGeometry(Place);
    X += P->Width();
  }
  QSize G = W->Grip->sizeHint();
  W->Grip->setGeometry(W->width() - G.width(), W->height() - G.height(), G.width(), G.height());
  W->Grip->setVisible(FSizeGrip);
}

}  // namespace vcl
