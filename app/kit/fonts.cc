#include "kit/fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>

namespace tarn::room {

QFont roundedFont(qreal points, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Qt's point is 1/72 inch against a 96 dpi logical screen; the Mac's point
  // is one logical pixel.
  font.setPointSizeF(points * 72.0 / 96.0);
  font.setWeight(weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

namespace {

QFont scaledFont(const QFont& font, qreal scale) {
  QFont scaled = font;
  scaled.setPointSizeF(font.pointSizeF() * scale);
  return scaled;
}

}  // namespace

FittedLine fitLine(const QString& text, const QFont& font, qreal width, qreal minimumScale,
                   const QPaintDevice* device) {
  width = std::max<qreal>(width, 0);
  const qreal natural = QFontMetricsF(font, device).horizontalAdvance(text);
  if (natural <= width) return {font, text, 1, false};
  // Glyph widths don't scale exactly with the size (hinting): step down
  // until the text fits or the smallest size is reached.
  for (qreal scale = std::max(minimumScale, width / natural); scale < 1; scale += 0.01) {
    const QFont scaled = scaledFont(font, scale);
    if (QFontMetricsF(scaled, device).horizontalAdvance(text) <= width) return {scaled, text, scale, false};
  }
  const QFont smallest = scaledFont(font, minimumScale);
  const QFontMetricsF metrics(smallest, device);
  const QString elided = metrics.elidedText(text, Qt::ElideRight, width);
  return {smallest, elided, minimumScale, metrics.horizontalAdvance(text) > width};
}

}  // namespace tarn::room
