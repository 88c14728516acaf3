#include "Excerpt.h"

#include <QStringList>
#include <algorithm>

namespace vcl::qt {

namespace {

// A cut inside a UTF-8 sequence moves back to where the character starts.
std::size_t CharBoundary(std::string_view S, std::size_t At) {
  while (At > 0 && At < S.size() && (static_cast<unsigned char>(S[At]) & 0xC0) == 0x80) --At;
  return At;
}

}  // namespace

TExcerpt Excerpt(std::string_view Text, TExcerptLimits Limits) {
  TExcerpt R;
  const QChar Ellipsis(0x2026);
  std::size_t Pos = 0;
  for (int Line = 0; Line < Limits.Lines; ++Line) {
    // Only the limit's worth of bytes is read (4 bytes per character at most).
    const std::string_view Window =
        Text.substr(Pos, std::min(Text.size() - Pos, static_cast<std::size_t>(Limits.LineChars) * 4 + 1));
    const std::size_t End = Window.find_first_of("\r\n");
    const bool Ends = End != std::string_view::npos;
    const std::size_t Bytes = CharBoundary(Window, Ends ? End : Window.size());
    QString Piece = QString::fromUtf8(Window.data(), static_cast<qsizetype>(Bytes));
    bool Cut = (!Ends && Pos + Window.size() < Text.size()) || Piece.size() > Limits.LineChars;
    if (Piece.size() > Limits.LineChars) Piece.truncate(Limits.LineChars);
    if (Line > 0) R.Text += '\n';
    R.Text += Piece;
    if (Cut) R.Text += Ellipsis;
    R.Cut = R.Cut || Cut;
    // The text ended, or its line is too long to look for the next one.
    if (!Ends) return R;
    Pos += End + (Text.substr(Pos + End, 2) == "\r\n" ? 2 : 1);
    if (Pos >= Text.size()) return R;
  }
  // Lines left out: a sign of its own below, or after a single line.
  if (Limits.Lines > 1) R.Text += '\n';
  if (!R.Text.endsWith(Ellipsis)) R.Text += Ellipsis;
  R.Cut = true;
  return R;
}

QString ExcerptToFit(std::string_view Text, TExcerptLimits Limits, const QRect& Area, const QFontMetrics& Metrics) {
  // Room for the frame and margins of whatever shows the text: a line each way, a
  // character each side.
  const int Spacing = std::max(Metrics.lineSpacing(), 1), Char = std::max(Metrics.averageCharWidth(), 1);
  const int Width = std::max(Area.width() - 2 * Char, Char);
  const int Lines = std::clamp(Area.height() / Spacing - 2, 1, Limits.Lines);
  const int LineChars = std::clamp(Width / Char, 1, Limits.LineChars);
  QStringList Shown = Excerpt(Text, {Lines, LineChars}).Text.split('\n');
  for (QString& Line : Shown) Line = Metrics.elidedText(Line, Qt::ElideRight, Width);
  return Shown.join('\n');
}

}  // namespace vcl::qt
