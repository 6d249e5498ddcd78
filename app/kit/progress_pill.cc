/*
 * Draws a capsule track whose sea fill follows done / total, with the count text to its right in
 * the muted colour. The constructor seeds the spring at the current fraction without animating.
 * setProgress animates only when done changes, and jumps otherwise. paintEvent reads the spring's
 * current value, and each valueChanged repaints, so the fill moves as the spring runs.
 */
#include "kit/progress_pill.h"

#include "kit/fonts.h"
#include "kit/palette.h"
#include "kit/shapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace tarn::room {
namespace {

constexpr qreal kBarWidth = 54;
constexpr qreal kBarHeight = 10;
constexpr qreal kSpacing = 7;
// Keeps a visible dot even at 0 %: a done count of 0 with a total of 13 gives 54 × 0 = 0, which is
// raised to 8.
constexpr qreal kMinFill = 8;

QFont countFont() { return roundedFont(11.5, QFont::Bold); }

}  // namespace

ProgressPill::ProgressPill(int64_t done, int64_t total, QWidget* parent)
    : QWidget(parent), done_(done), total_(total), bar_(new SpringAnimation(0.5, 1, 0, this)) {
  setFont(countFont());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Starting at the target, not at 0, means the first paint shows the real progress with no spring
  // from empty.
  bar_->setValue(fraction());
  // qOverload picks the argument-free update(), since QWidget::update has several overloads.
  connect(bar_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  setAccessibleName(accessibleLabel());
}

QString ProgressPill::accessibleLabel() const {
  // A total below 1, including zero or negative totals, is treated as unknown.
  return total_ >= 1 ? "Updating, " + countText() : QStringLiteral("Updating");
}

double ProgressPill::fraction() const {
  // An unknown total gives a 0.15 stub, which is 54 × 0.15 = 8.1 points. A done count above the
  // total gives a fraction above 1.
  return total_ >= 1 ? static_cast<double>(done_) / static_cast<double>(total_) : 0.15;
}

QString ProgressPill::countText() const {
  return total_ >= 1 ? QString::number(done_) + " of " + QString::number(total_) : QStringLiteral("Updating");
}

void ProgressPill::setProgress(int64_t done, int64_t total) {
  // An unchanged pair returns early, skipping the relayout and repaint.
  if (done == done_ && total == total_) return;
  const bool doneChanged = done != done_;
  done_ = done;
  total_ = total;
  // Only a new count of finished steps moves the bar smoothly.
  if (doneChanged) bar_->animateTo(fraction());
  else bar_->setValue(fraction());
  setAccessibleName(accessibleLabel());
  // The count text's width feeds sizeHint, so "9 of 13" becoming "10 of 13" can widen the pill.
  updateGeometry();
  update();
}

QSize ProgressPill::sizeHint() const {
  const QFontMetricsF metrics(font(), this);
  // Width is the bar, the gap and the measured text, rounded up (54 + 7 + text width). Height is
  // the taller of the bar and the font's line height.
  return {qCeil(kBarWidth + kSpacing + metrics.horizontalAdvance(countText())),
          qCeil(std::max(kBarHeight, metrics.height()))};
}

void ProgressPill::paintEvent(QPaintEvent*) {
  const bool dark = isDark(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, (height() - kBarHeight) / 2, kBarWidth, kBarHeight);
  painter.fillPath(capsuleShape(track), tarnCard.resolve(dark));
  // Past the total the fill runs wider than the track.
  const qreal fill = std::max(kBarWidth * bar_->value(), kMinFill);
  painter.fillPath(capsuleShape(QRectF(track.topLeft(), QSizeF(fill, kBarHeight))), tarnSea.resolve(dark));
  // The border is stroked after the fill so its 1.5-point edge covers the fill's ends; a fill
  // wider than the track still runs past it.
  strokeInside(painter, Shape::kCapsule, track, 0, 1.5, tarnInk.resolve(dark));

  painter.setPen(tarnMuted.resolve(dark));
  painter.setFont(font());
  painter.drawText(QRectF(track.right() + kSpacing, 0, width() - track.right() - kSpacing, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, countText());
}

}  // namespace tarn::room
