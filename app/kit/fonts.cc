#include "kit/fonts.h"

#include <QFontDatabase>

namespace tarn {

QFont roundedFont(qreal points, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Qt's point is 1/72 inch against a 96 dpi logical screen; the Mac's point
  // is one logical pixel.
  font.setPointSizeF(points * 72.0 / 96.0);
  font.setWeight(weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

}  // namespace tarn
