#pragma once

#include <QFont>

namespace tarn {

// The typeface of every text in Tarn Room, at `points` of size (one point is
// one device-independent pixel, as on the Mac) and the given weight. macOS
// draws these in the rounded design of its system font; here it is the
// desktop's sans serif (DejaVu Sans under Xvfb), whose digits are already of
// one width, so figures line up without a tabular-digits feature.
QFont roundedFont(qreal points, QFont::Weight weight);

}  // namespace tarn
