#include "ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>

namespace vcl::qt {

QRect FitInto(const QRect& Frame, const QRect& Area) {
  const QSize Size = Frame.size().boundedTo(Area.size());
  const int X = std::clamp(Frame.x(), Area.x(), Area.x() + Area.width() - Size.width());
  const int Y = std::clamp(Frame.y(), Area.y(), Area.y() + Area.height() - Size.height());
  return {QPoint(X, Y), Size};
}

namespace {

QMargins FrameMargins(const QWidget& W) {
  const QRect F = W.frameGeometry(), G = W.geometry();
  return {G.left() - F.left(), G.top() - F.top(), F.right() - G.right(), F.bottom() - G.bottom()};
}

bool Framed(const QWidget& W) { return W.isVisible() && !FrameMargins(W).isNull(); }

// The window's own frame once it has one; before, the frame of another framed window of
// the application: one window manager frames them alike.
QMargins ExpectedFrame(const QWidget& W) {
  if (Framed(W)) return FrameMargins(W);
  for (const QWidget* Other : QApplication::topLevelWidgets())
    if (Other != &W && Framed(*Other)) return FrameMargins(*Other);
  return {};
}

QRect FreeArea(const QWidget& W, const QRect& Frame) {
  QScreen* S = QGuiApplication::screenAt(Frame.center());
  if (!S) S = W.screen();
  if (!S) S = QGuiApplication::primaryScreen();
  return S ? S->availableGeometry() : Frame;
}

// True when it moved or sized the window.
bool Fit(QWidget& W) {
  const QMargins M = ExpectedFrame(W);
  const QSize Extra(M.left() + M.right(), M.top() + M.bottom());
  // A window's position is its frame's corner, before and after it is mapped.
  const QRect Frame(W.pos(), W.size() + Extra);
  const QRect Fitted = FitInto(Frame, FreeArea(W, Frame));
  if (Fitted == Frame) return false;
  const QSize Client = Fitted.size() - Extra;
  if (Client != W.size()) {
    if (W.minimumSize() == W.maximumSize()) {
      W.setFixedSize(Client);
    } else {
      W.setMinimumSize(W.minimumSize().boundedTo(Client));
      W.resize(Client);
    }
  }
  W.move(Fitted.topLeft());
  return true;
}

// Fits its window again when the window manager has framed it and, with FollowSize, after
// the window's own handling of a new size (queued: a message box fixes its size in its
// show and layout events, after the filters).
class TKeepOnScreen : public QObject {
 public:
  TKeepOnScreen(QWidget& Window, bool FollowSize) : QObject(&Window), FWindow(Window), FFollowSize(FollowSize) {
    setObjectName(QStringLiteral("quarvel_keep_on_screen"));
  }
  bool eventFilter(QObject*, QEvent* Event) override {
    switch (Event->type()) {
      // The window manager may answer a fit with the place it had before (seen with
      // openbox on a loaded machine): a move soon after a fit is fitted again. Later
      // moves are the user's, who may put the window where they like.
      case QEvent::Move:
        if (!FFramed || std::chrono::steady_clock::now() < FSettling) Later(true);
        break;
      // A box that grows (its details opened) may grow past the bottom where it stands.
      case QEvent::Resize:
        if (FFollowSize || !FFramed) Later();
        break;
      case QEvent::Show:
      case QEvent::LayoutRequest:
        if (FFollowSize || !FFramed) Later();
        break;
      default: break;
    }
    return false;
  }

 private:
  // A fit after a move does not prolong the settling: a window manager that kept putting
  // the window back would otherwise be answered for ever.
  void Later(bool AfterMove = false) {
    QMetaObject::invokeMethod(this, [this, AfterMove] {
      if (!FFramed && Framed(FWindow)) FFramed = true;
      else if (!FFollowSize && !(AfterMove && FFramed)) return;
      if (Fit(FWindow) && !AfterMove) FSettling = std::chrono::steady_clock::now() + SettleTime;
    }, Qt::QueuedConnection);
  }

  static constexpr std::chrono::seconds SettleTime{1};

  QWidget& FWindow;  // the parent: this filter goes with it
  bool FFollowSize;
  bool FFramed = false;
  std::chrono::steady_clock::time_point FSettling;  // moves until then are fitted again
};

}  // namespace

void KeepOnScreen(QWidget& Window, bool FollowSize) {
  (void)Fit(Window);
  if (Window.findChild<QObject*>(QStringLiteral("quarvel_keep_on_screen"), Qt::FindDirectChildrenOnly)) return;
  Window.installEventFilter(new TKeepOnScreen(Window, FollowSize));
}

}  // namespace vcl::qt
