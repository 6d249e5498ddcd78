/*
 * Builds the popover's top section and keeps it in step with setState. RollingNumber draws the
 * free-space text, and when its key changes it cross-fades and slides the old text up and out
 * under a spring animation. FreeLine is a hand-made layout that sets the number, the unit label
 * and the optional clock on one shared baseline. setState pushes new values to the tank, number,
 * clock and floor line, then asks FreeLine to relayout, because the number's width and the clock's
 * presence may have changed.
 */
#include "popover/hero.h"

#include "kit/fonts.h"
#include "kit/symbols.h"
#include "kit/tank_glyph.h"
#include "kit/text_label.h"
#include "kit/tool_tip.h"
#include "model/sizes.h"
#include "popover/fitting_label.h"
#include "popover/popover_texts.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace tarn::room {
namespace {

constexpr double kRollResponse = 0.5;
constexpr double kRollDamping = 1;

// Where a one-line TextLabel of `height` draws its baseline: it centres the
// font's line box in its rectangle.
qreal centredBaseline(const QFont& font, const QWidget* widget, qreal height) {
  const QFontMetricsF metrics(font, widget);
  // Example: a box 20 high with a line box 16 high and ascent 12 gives (20 − 16) / 2 + 12 = 14.
  return (height - metrics.height()) / 2 + metrics.ascent();
}

// A symbol stands on the baseline like a glyph of a font of its size, whose
// line box puts the baseline about four fifths of the way down.
constexpr qreal kSymbolBaseline = 0.8;

// The number, "GB free" and the clock, side by side on one baseline, 4
// points apart; the clock takes no room while hidden.
class FreeLine : public QWidget {
 public:
  // Reparents the three children, so their geometry is in this widget's coordinates and is set
  // only by place(); they are in no layout.
  FreeLine(RollingNumber* number, TextLabel* unit, SymbolLabel* clock, QWidget* parent)
      : QWidget(parent), number_(number), unit_(unit), clock_(clock) {
    for (QWidget* child : {static_cast<QWidget*>(number_), static_cast<QWidget*>(unit_),
                           static_cast<QWidget*>(clock_)})
      child->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    const Metrics line = measure();
    // The height is the tallest rise above the shared baseline plus the deepest drop below it, so
    // parts with different baselines fit exactly.
    return {qCeil(line.width), qCeil(line.ascent + line.descent)};
  }

  // After a child changed size or was shown or hidden.
  void relayout() {
    updateGeometry();
    place();
  }

  bool event(QEvent* event) override {
    // Geometry changes of the children reach this widget as LayoutRequest events, which re-measure
    // and re-place them.
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(event);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  static constexpr qreal kSpacing = 4;

  struct Part {
    QWidget* widget;
    QSizeF size;
    qreal baseline;
  };
  struct Metrics {
    std::vector<Part> parts;
    qreal width = 0, ascent = 0, descent = 0;
  };

  Metrics measure() const {
    Metrics line;
    auto add = [&line](QWidget* widget, qreal baseline) {
      const QSizeF size = widget->sizeHint();
      line.parts.push_back({widget, size, baseline});
      // Spacing goes only before the second and later parts: widths 100, 50 and 12 give 100 + 4 +
      // 50 + 4 + 12 = 170.
      line.width += (line.parts.size() > 1 ? kSpacing : 0) + size.width();
      // Ascent is the largest baseline, and descent the largest height below any part's baseline.
      line.ascent = std::max(line.ascent, baseline);
      line.descent = std::max(line.descent, size.height() - baseline);
    };
    add(number_, number_->baseline());
    // The unit's baseline is worked out from its font by the rule in centredBaseline, not asked of
    // the label.
    add(unit_, centredBaseline(unit_->font(), unit_, unit_->sizeHint().height()));
    // A hidden clock is left out entirely, so no spacing is kept for it. A symbol 15 high stands
    // with its baseline at 12.
    if (!clock_->isHidden()) add(clock_, clock_->sizeHint().height() * kSymbolBaseline);
    return line;
  }

  void place() {
    const Metrics line = measure();
    qreal x = 0;
    for (const Part& part : line.parts) {
      // Each part's top is the line's ascent minus its own baseline, so every baseline lands at y
      // = ascent; ascent 40 and a unit baseline of 14 put the unit's top at 26.
      part.widget->setGeometry(qRound(x), qRound(line.ascent - part.baseline), qCeil(part.size.width()),
                               qCeil(part.size.height()));
      // x advances by the unrounded width, so rounding does not build up along the line.
      x += part.size.width() + kSpacing;
    }
  }

  RollingNumber* number_;
  TextLabel* unit_;
  SymbolLabel* clock_;
};

}  // namespace

RollingNumber::RollingNumber(QFont font, DynamicColor colour, QWidget* parent)
    : QWidget(parent), colour_(colour), roll_(new SpringAnimation(kRollResponse, kRollDamping, 1, this)) {
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Each animation step only repaints; paintEvent reads the current value.
  connect(roll_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // While rolling it is as wide as the wider of the two texts.
  connect(roll_, &QAbstractAnimation::finished, this, &QWidget::updateGeometry);
}

void RollingNumber::setValue(const QString& text, int64_t key) {
  // No roll on the first value (no key yet), on an unchanged key, while hidden, or under reduced
  // motion.
  const bool roll = key_ && *key_ != key && isVisible() && !reduceMotion();
  // Stored even when the text is unchanged, so the next comparison uses the newest key.
  key_ = key;
  // Only the same text with no roll is a no-op; the same text under a changed key still rolls.
  if (text == text_ && !roll) return;
  // previous_ is the text that slides out during the roll.
  previous_ = text_;
  text_ = text;
  setAccessibleName(text_);
  if (roll) {
    roll_->setValue(0);
    roll_->animateTo(1);
  } else {
    roll_->setValue(1);
  }
  // While rolling, the width may grow to the wider of the old and new texts.
  updateGeometry();
  update();
}

qreal RollingNumber::baseline() const { return QFontMetricsF(font(), this).ascent(); }

QSize RollingNumber::sizeHint() const {
  const QFontMetricsF metrics(font(), this);
  qreal width = metrics.horizontalAdvance(text_);
  // previous_ counts only while rolling; when the roll ends, the finished signal's updateGeometry
  // lets the width shrink back.
  if (rolling()) width = std::max(width, metrics.horizontalAdvance(previous_));
  return {qCeil(width), qCeil(metrics.height())};
}

void RollingNumber::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  painter.setPen(colour_.resolve(this));
  painter.setClipRect(rect());
  // Clamped to 0..1 before it is used as an opacity and an offset.
  const qreal at = std::clamp(roll_->value(), 0.0, 1.0);
  const qreal baseline = this->baseline();
  // The travel is the full height. At 0.25 with a height of 40, the old text is 10 up at 75%
  // opacity and the new text is 30 below its place at 25%.
  const qreal travel = height();
  // At 1 the old text is fully faded, so it is not drawn.
  if (at < 1) {
    painter.setOpacity(1 - at);
    painter.drawText(QPointF(0, baseline - at * travel), previous_);
  }
  painter.setOpacity(at);
  painter.drawText(QPointF(0, baseline + (1 - at) * travel), text_);
}

PopoverHero::PopoverHero(QWidget* parent)
    : QWidget(parent),
      tank_(new TankGlyph(0.5, 0.65, false, false)),
      number_(new RollingNumber(roundedFont(34, QFont::ExtraBold), tarnText)),
      unit_(new TextLabel(QStringLiteral("GB free"), roundedFont(15, QFont::Bold), tarnMuted)),
      clock_(new SymbolLabel(QStringLiteral("clock.arrow.circlepath"), 11, QFont::Bold, tarnMuted)),
      floorLine_(new FittingLabel(roundedFont(12, QFont::Bold), tarnMuted, kMinimumTextScale)) {
  tank_->setFixedSize(46, 56);
  clock_->setToolTip(QStringLiteral("Time Machine is holding some freed space for now"));
  // Hidden until setState reports snapshots; FreeLine leaves it out while hidden.
  clock_->hide();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(tank_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // FreeLine reparents number_, unit_ and clock_ to itself.
  freeLine_ = new FreeLine(number_, unit_, clock_, this);
  texts->addWidget(freeLine_, 0, Qt::AlignLeft);
  texts->addWidget(floorLine_);
  layout->addLayout(texts);
  layout->setAlignment(texts, Qt::AlignVCenter);
  // The stretch keeps the tank and the texts packed to the left.
  layout->addStretch();
}

void PopoverHero::setState(int64_t free, int64_t floor, TankLevels levels, bool scanning, bool snapshots) {
  const FloorLine line = room::floorLine(free, floor);
  tank_->setLevels(levels.water, levels.floor);
  tank_->setOver(line.over);
  tank_->setMoving(scanning);
  // A new value rolls only when freeRollKey gives a different key from the last one.
  number_->setValue(freeNumberText(free), freeRollKey(free));
  clock_->setVisible(snapshots);
  // Called here because showing or hiding the clock and a new number width change the line's size.
  // The cast holds because freeLine_ is the FreeLine made in the constructor.
  static_cast<FreeLine*>(freeLine_)->relayout();
  floorLine_->setText(line.text);
  // Coral when the line says the floor is crossed, muted otherwise.
  floorLine_->setColour(line.over ? tarnCoral : tarnMuted);
  setLiveToolTip(floorLine_, QLatin1String("Your floor is ") + fmtWholeGB(floor) + QLatin1String(" free"));
  // Accessibility reads the hero as one element.
  setAccessibleName(number_->text() + QLatin1String(" GB free, ") + line.text);
}

}  // namespace tarn::room
