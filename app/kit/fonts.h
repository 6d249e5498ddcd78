#pragma once

#include <QFont>
#include <QString>

class QPaintDevice;

namespace tarn::room {

// The typeface of every text in Tarn Room, at `points` of size (one point is
// one device-independent pixel, as on the Mac) and the given weight. macOS
// draws these in the rounded design of its system font; here it is the
// desktop's sans serif (DejaVu Sans under Xvfb), whose digits are already of
// one width, so figures line up without a tabular-digits feature.
QFont roundedFont(qreal points, QFont::Weight weight);

// How far a one-line text shrinks before it is cut. The desktop's sans runs
// wider than the Mac's font, so a line the Mac fits whole would otherwise
// lose its end here.
inline constexpr qreal kMinimumTextScale = 0.85;

// One line of text fitted to a width: the text at its font's size when it
// fits, else at the largest smaller size down to `minimumScale` that fits,
// and only past that cut with an ellipsis.
struct FittedLine {
  QFont font;    // the font to draw with
  QString text;  // the whole text, or its cut form
  qreal scale = 1;
  bool cut = false;
};
FittedLine fitLine(const QString& text, const QFont& font, qreal width, qreal minimumScale,
                   const QPaintDevice* device);

}  // namespace tarn::room
