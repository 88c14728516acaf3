// Windows that stay on the screen whatever its size and scale factor: a window is cut to
// the screen's free area and moved inside it, frame included, in Qt's logical pixels.
#pragma once

#include <QRect>

class QWidget;

namespace vcl::qt {

// Frame placed inside Area: no larger than the area, moved the least way into it.
QRect FitInto(const QRect& Frame, const QRect& Area);

// Fits the window, frame included, into the free area of its screen now (with the frame
// the application's other windows have, its own being unknown before it is mapped) and
// again once the window manager has framed it. With FollowSize, also whenever the window
// sizes itself anew (a message box that opens its details).
void KeepOnScreen(QWidget& Window, bool FollowSize = false);

}  // namespace vcl::qt
