#include "Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include "vcl/core/Application.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/Graphics.h"
#include "vcl/visual/QtSupport.h"
#include "vcl/visual/ScreenFit.h"

namespace vcl {

const TEnumInfo FormBorderStyleInfo{
    "TFormBorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"}};
const TEnumInfo PositionInfo{
    "TPosition", {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter"}};

const TMetaClass& TForm::StaticClass() {
  static const TMetaClass Meta{"TForm", &typeid(TForm), &TWinControl::StaticClass(), Creator<TForm>,
                               {Prop("Caption", &TForm::Caption, &TForm::SetCaption)}};
  return Meta;
}
const TMetaClass& TForm::ClassType() const { return StaticClass(); }

namespace {
std::vector<TForm*>& LiveForms() {
  static std::vector<TForm*> Forms;
  return Forms;
}
TScreen TheScreen;
QWidget* NewWindow() {
  qt::EnsureApplication();
  return new QWidget(nullptr, Qt::Window);
}
}  // namespace

TScreen* const Screen = &TheScreen;
int TScreen::FormCount() const { return static_cast<int>(LiveForms().size()); }
TForm* TScreen::Forms(int Index) const { return LiveForms().at(static_cast<std::size_t>(Index)); }

// The main form is guarded: it reads null once released.
TForm* TApplication::MainForm() const noexcept { return static_cast<TForm*>(FMainForm.Get()); }
void TApplication::SetMainForm(TForm* Value) { FMainForm = Value; }

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, NewWindow()), FIcon(std::make_unique<TIcon>()) {
  SetControlStyle(TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks});
  SetVisible(false);
  Handle()->resize(320, 240);
  // An empty icon leaves the window the application's icon, not none.
  FIcon->SetOnChange([this] {
    if (QWidget* W = Handle()) W->setWindowIcon(FIcon->Empty() ? QApplication::windowIcon() : FIcon->Handle());
  });
  ApplyWindowFlags();
  LiveForms().push_back(this);
}

TForm::~TForm() {
  std::erase(LiveForms(), this);
  FIcon->SetOnChange({});
  if (Application->MainForm() == this) qt::EndRun();
}

void TForm::SetCaption(const std::string& Value) {
  FCaption = Value;
  if (QWidget* W = Handle()) W->setWindowTitle(qt::Str(Value));
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle Value) {
  FFormStyle = Value;
  ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  QWidget* W = Handle();
  if (!W) return;
  Qt::WindowFlags Flags;
  switch (FBorderStyle) {
    case bsNone: Flags = Qt::Window | Qt::FramelessWindowHint; break;
    case bsSingle: Flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint; break;
    case bsSizeable: Flags = Qt::Window; break;
    case bsDialog: Flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint; break;
    case bsToolWindow:
    case bsSizeToolWin: Flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
  }
  if (FFormStyle == fsStayOnTop) Flags |= Qt::WindowStaysOnTopHint;
  // Changing the flags hides a window; it comes back as it was.
  bool WasVisible = W->isVisible();
  W->setWindowFlags(Flags);
  ApplySizeRule();
  if (WasVisible) W->show();
}

// Only the sizeable styles let the user resize the window.
void TForm::ApplySizeRule() {
  QWidget* W = Handle();
  if (!W) return;
  bool Sizeable = FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin;
  if (Sizeable) {
    W->setMinimumSize(0, 0);
    W->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    W->setFixedSize(W->size());
  }
}

TWindowState TForm::WindowState() const {
  QWidget* W = Handle();
  if (!W) return wsNormal;
  if (W->windowState() & Qt::WindowMinimized) return wsMinimized;
  if (W->windowState() & Qt::WindowMaximized) return wsMaximized;
  return wsNormal;
}

void TForm::SetWindowState(TWindowState Value) {
  QWidget* W = Handle();
  if (!W) return;
  W->setWindowState(Value == wsMinimized ? Qt::WindowMinimized : Value == wsMaximized ? Qt::WindowMaximized
                                                                                       : Qt::WindowNoState);
}

void TForm::SetIcon(TIcon* Value) { FIcon->Assign(Value); }

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  QWidget* W = Handle();
  if (!W) return;
  W->setMinimumSize(0, 0);
  W->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  W->move(ALeft, ATop);
  W->resize(std::max(AWidth, 0), std::max(AHeight, 0));
  ApplySizeRule();
  // A hidden window hears of its new size only when shown; its controls align now.
  AlignUnlessLoading();
}

bool TForm::Visible() const { return Handle() && Handle()->isVisible(); }

void TForm::SetVisible(bool Value) {
  QWidget* W = Handle();
  if (!W) return;
  if (!Value) {
    W->hide();
    return;
  }
  if (!FShownOnce) {
    FShownOnce = true;
    if (FPosition == poScreenCenter) {
      if (QScreen* S = QGuiApplication::primaryScreen()) {
        QRect Area = S->availableGeometry();
        W->move(Area.center() - QPoint(W->width() / 2, W->height() / 2));
      }
    } else if (FPosition == poDefault || FPosition == poDefaultPosOnly) {
      // The window system places the window.
      W->setAttribute(Qt::WA_Moved, false);
    }
    // Whatever its size and the screen's scale, the window comes up wholly on the screen.
    if (W->testAttribute(Qt::WA_Moved)) qt::KeepOnScreen(*W);
  }
  W->show();
}

// While a modal box waits the window never comes over it: a window that was hidden is
// mapped on top of everything, so the boxes go back above it.
void TForm::Show() {
  SetVisible(true);
  QWidget* W = Handle();
  if (!W) return;
  if (qt::BoxWaits())
    qt::RaiseWaitingBoxes();
  else
    W->raise();
}

void TForm::Close() {
  if (QWidget* W = Handle()) W->close();
}

void TForm::SetCloseOnEscape(bool Value) {
  FCloseOnEscape = Value;
  QWidget* W = Handle();
  if (!W) return;
  auto* Escape = W->findChild<QShortcut*>(QStringLiteral("closeOnEscape"), Qt::FindDirectChildrenOnly);
  if (Value && !Escape) {
    // The shortcut is the window's child: it goes with the window, and this form with it.
    Escape = new QShortcut(QKeySequence(Qt::Key_Escape), W);
    Escape->setObjectName(QStringLiteral("closeOnEscape"));
    QObject::connect(Escape, &QShortcut::activated, W, [this] { Application->InvokeHandler(this, [this] { Close(); }); });
  }
  if (Escape) Escape->setEnabled(Value);
}

bool TForm::CloseRequested() {
  if (Application->MainForm() == this) qt::EndRun();
  return true;
}

}  // namespace vcl
