#include "popover/fitting_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace tarn {

FittingLabel::FittingLabel(QFont font, DynamicColor colour, qreal minimumScale, QWidget* parent)
    : QWidget(parent), colour_(colour), minimumScale_(minimumScale) {
  setFont(font);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittingLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void FittingLabel::setColour(DynamicColor colour) {
  colour_ = colour;
  update();
}

QFont FittingLabel::fontAt(qreal scale) const {
  QFont scaled = font();
  scaled.setPointSizeF(font().pointSizeF() * scale);
  return scaled;
}

qreal FittingLabel::drawnScale() const {
  const qreal natural = QFontMetricsF(font(), this).horizontalAdvance(text_);
  if (natural <= width()) return 1;
  // Glyph widths don't scale exactly with the size (hinting): step down
  // until the text fits or the smallest size is reached.
  for (qreal scale = std::max(minimumScale_, width() / natural); scale < 1; scale += 0.01) {
    if (QFontMetricsF(fontAt(scale), this).horizontalAdvance(text_) <= width()) return scale;
  }
  return minimumScale_;
}

bool FittingLabel::cut() const {
  return QFontMetricsF(fontAt(drawnScale()), this).horizontalAdvance(text_) > width();
}

QSize FittingLabel::sizeHint() const {
  const QFontMetricsF metrics(font(), this);
  return {qCeil(metrics.horizontalAdvance(text_)), qCeil(metrics.height())};
}

QSize FittingLabel::minimumSizeHint() const {
  const QFontMetricsF metrics(font(), this);
  return {qCeil(metrics.horizontalAdvance(QStringLiteral("…"))), qCeil(metrics.height())};
}

void FittingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont drawn = fontAt(drawnScale());
  painter.setFont(drawn);
  painter.setPen(colour_.resolve(this));
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(drawn, this).elidedText(text_, Qt::ElideRight, width()));
}

}  // namespace tarn
