/*
 * Draws one line of text that shrinks and then cuts to fit the widget's width. paintEvent,
 * drawnScale and cut each call fitLine afresh with the current text, font, width and minimum
 * scale, so they always agree with the width the widget has at that moment.
 */
#include "popover/fitting_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace tarn::room {

FittingLabel::FittingLabel(QFont font, DynamicColor colour, qreal minimumScale, QWidget* parent)
    : QWidget(parent), colour_(colour), minimumScale_(minimumScale) {
  setFont(font);
  // The fixed vertical policy keeps the height at the one-line hint while the width may vary.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittingLabel::setText(const QString& text) {
  // An unchanged text skips relayout and repaint.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // The natural width depends on the text, so the layout is asked again.
  updateGeometry();
  update();
}

void FittingLabel::setColour(DynamicColor colour) {
  colour_ = colour;
  update();
}

FittedLine FittingLabel::fitted() const { return fitLine(text_, font(), width(), minimumScale_, this); }

qreal FittingLabel::drawnScale() const { return fitted().scale; }

bool FittingLabel::cut() const { return fitted().cut; }

// The width of the whole text at its own size, unshrunk.
QSize FittingLabel::sizeHint() const {
  const QFontMetricsF metrics(font(), this);
  return {qCeil(metrics.horizontalAdvance(text_)), qCeil(metrics.height())};
}

QSize FittingLabel::minimumSizeHint() const {
  const QFontMetricsF metrics(font(), this);
  // The layout can narrow the label to one ellipsis wide, but no further.
  return {qCeil(metrics.horizontalAdvance(QStringLiteral("…"))), qCeil(metrics.height())};
}

void FittingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const FittedLine line = fitted();
  painter.setFont(line.font);
  painter.setPen(colour_.resolve(this));
  // The font and text come from the fitted line, not from the widget's own font and text_.
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, line.text);
}

}  // namespace tarn::room
