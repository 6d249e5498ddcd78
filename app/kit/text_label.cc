/*
 * Draws one string in a palette colour resolved on every paint, either as a single line elided at
 * the right or as a word-wrapped paragraph. The wraps flag is fixed at construction and picks the
 * size policy, the size hints, whether height follows width, and the drawing path. setText()
 * triggers a relayout and a repaint; colour and alignment changes only repaint.
 */
#include "kit/text_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace tarn::room {

TextLabel::TextLabel(QString text, QFont font, DynamicColor colour, bool wraps, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), colour_(colour), wraps_(wraps) {
  setFont(font);
  setAccessibleName(text_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (wraps_) {
    // A paragraph widens to whatever the layout offers and takes its height from heightForWidth().
    // Top-left alignment puts any extra height below the text.
    policy = QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    alignment_ = Qt::AlignLeft | Qt::AlignTop;
  }
  setSizePolicy(policy);
}

void TextLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void TextLabel::setColour(DynamicColor colour) {
  colour_ = colour;
  update();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QSize TextLabel::sizeHint() const {
  const QFontMetricsF metrics(font(), this);
  const qreal width = metrics.horizontalAdvance(text_);
  if (wraps_) {
    // A paragraph asks for no more than a comfortable reading width; the
    // layout gives it what there is and asks heightForWidth() for the rest.
    const int preferred = qCeil(std::min(width, metrics.averageCharWidth() * 48));
    return {preferred, heightForWidth(preferred)};
  }
  return {qCeil(width), qCeil(metrics.height())};
}

QSize TextLabel::minimumSizeHint() const {
  const QFontMetricsF metrics(font(), this);
  if (wraps_) return {qCeil(metrics.averageCharWidth() * 8), qCeil(metrics.height())};
  // A single line may shrink to the width of an ellipsis, so an elided line still has room for it.
  return {qCeil(metrics.horizontalAdvance(QStringLiteral("…"))), qCeil(metrics.height())};
}

int TextLabel::heightForWidth(int width) const {
  if (!wraps_) return QWidget::heightForWidth(width);
  const QFontMetricsF metrics(font(), this);
  // The 1e6 height leaves the wrap unbounded. At least one line's height is returned, so empty
  // text still takes up a line.
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | alignment_, text_);
  return std::max(qCeil(bounds.height()), qCeil(metrics.height()));
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(colour_.resolve(this));
  painter.setFont(font());
  if (wraps_) {
    painter.drawText(QRectF(rect()), Qt::TextWordWrap | alignment_, text_);
    return;
  }
  const QFontMetricsF metrics(font(), this);
  painter.drawText(QRectF(rect()), alignment_, metrics.elidedText(text_, Qt::ElideRight, width()));
}

}  // namespace tarn::room
