// The beginning of a text that may be of any size, cut for a place on the screen: at most
// so many lines and characters per line, with an ellipsis where something was left out.
// Its cost depends on the limits, never on the length of the text.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <cstddef>
#include <string_view>

namespace vcl::qt {

struct TExcerptLimits {
  int Lines;         // lines kept (a line ends at LF, CR LF or CR)
  int LineChars;     // characters kept of each line
};

struct TExcerpt {
  QString Text;
  bool Cut = false;  // something of the text was left out
};

TExcerpt Excerpt(std::string_view Text, TExcerptLimits Limits);

// The excerpt, within Limits, that fits Area when drawn in the font of Metrics: no more
// lines than the area's height holds, each line cut with an ellipsis to the area's width.
QString ExcerptToFit(std::string_view Text, TExcerptLimits Limits, const QRect& Area, const QFontMetrics& Metrics);

}  // namespace vcl::qt
