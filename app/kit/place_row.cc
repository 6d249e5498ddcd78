/*
 * Paints a clickable place row and a thin divider between rows. The row's layout runs from its
 * right edge: the chevron sits inside the right padding, the optional value sits left of it, and
 * the title takes what remains after a minimum gap and is fitted by fitLine. A HoverWatch drives a
 * SpringAnimation whose value tints the row and slides and darkens the chevron; each spring step
 * repaints. Accessibility text is rebuilt from title, value and help whenever the value or help
 * changes, and sizeHint grows with the value's width.
 */
#include "kit/place_row.h"

#include "kit/shapes.h"
#include "kit/symbols.h"
#include "kit/tool_tip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace tarn::room {
namespace {

// Both size hints return this height; the size policy keeps the row at it vertically.
constexpr qreal kHeight = 42;
constexpr qreal kPadding = 12;
constexpr qreal kSpacing = 10;
constexpr qreal kBadge = 24;
// Extra gap kept between title and value on top of the two kSpacing gaps around it.
constexpr qreal kMinSpace = 8;
constexpr qreal kChevronPoints = 10;
// Points the chevron moves right at full hover, and further while the spring overshoots.
constexpr qreal kChevronSlide = 2;

QFont titleFont() { return roundedFont(13.5, QFont::DemiBold); }
QFont valueFont() { return roundedFont(13.5, QFont::Bold); }

qreal chevronWidth() { return symbolSize("chevron.right", kChevronPoints).width(); }

}  // namespace

PlaceRow::PlaceRow(QString symbol, DynamicColor tint, QString title, std::optional<QString> value, QString help,
                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      tint_(tint),
      title_(std::move(title)),
      value_(std::move(value)),
      help_(std::move(help)),
      hover_(new SpringAnimation(0.2, 0.7, 0, this)),
      hoverWatch_(new HoverWatch(this, [this](bool hovering, bool animate) {
        // Enter and leave spring the hover; a hide snaps it, so the row shows again already at
        // rest.
        if (animate) {
          hover_->animateTo(hovering ? 1 : 0);
        } else {
          hover_->setValue(hovering ? 1 : 0);
        }
        // Repaints after a snap too, so the rest state is drawn without waiting for an animation
        // step.
        update();
      })) {
  setText(title_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip(help_);
  setCursor(Qt::PointingHandCursor);
  // Every spring step repaints the row.
  connect(hover_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // Connected only for a non-null action; the lambda owns the moved callback.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  updateAccessibility();
}

void PlaceRow::setValue(std::optional<QString> value) {
  // An unchanged value skips the accessibility, geometry and repaint work.
  if (value == value_) return;
  value_ = std::move(value);
  updateAccessibility();
  // The value's width is part of sizeHint, so the parent layout must ask again.
  updateGeometry();
  update();
}

void PlaceRow::setHelp(const QString& help) {
  help_ = help;
  setLiveToolTip(this, help_);
  updateAccessibility();
}

// The row reads as one element: its title and value, with the help and
// where it leads as the hint.
void PlaceRow::updateAccessibility() {
  // A title "Mail" with value "2 GB" reads as "Mail, 2 GB"; without a value, just the title.
  setAccessibleName(value_ ? title_ + ", " + *value_ : title_);
  // The help is followed by a sentence naming where the row leads.
  setAccessibleDescription(help_ + ". Opens " + title_ + " in Tarn Room");
}

QSize PlaceRow::sizeHint() const {
  const qreal title = QFontMetricsF(titleFont(), this).horizontalAdvance(title_);
  const qreal value = value_ ? QFontMetricsF(valueFont(), this).horizontalAdvance(*value_) + kSpacing : 0;
  const qreal chevron = chevronWidth();
  // The fixed parts add up to 12 + 24 + 10 + 10 + 8 + 10 + 12 = 86 points; the title, the value
  // with its own spacing, and the chevron come on top.
  const qreal width = kPadding + kBadge + kSpacing + title + kSpacing + kMinSpace + kSpacing + value + chevron +
                      kPadding;
  return {qCeil(width), qCeil(kHeight)};
}

QSize PlaceRow::minimumSizeHint() const {
  // Drops title and value: 12 + 24 + 10 + 8 + 12 = 66 points plus the chevron.
  return {qCeil(kPadding + kBadge + kSpacing + kMinSpace + chevronWidth() + kPadding), qCeil(kHeight)};
}

// The chevron's box is right-aligned inside the right padding.
qreal PlaceRow::chevronLeft() const { return width() - kPadding - chevronWidth(); }

qreal PlaceRow::valueLeft() const {
  // Without a value the title's room runs up to the chevron instead.
  if (!value_) return chevronLeft();
  return chevronLeft() - kSpacing - QFontMetricsF(valueFont(), this).horizontalAdvance(*value_);
}

QRectF PlaceRow::titleBox() const {
  const qreal left = kPadding + kBadge + kSpacing;
  // Room between the title's left and valueLeft minus two spacings and the minimum gap; clamped to
  // 0 when the row is too narrow.
  const qreal room = valueLeft() - kSpacing - kMinSpace - kSpacing - left;
  return {left, 0, std::max<qreal>(room, 0), qreal(height())};
}

FittedLine PlaceRow::fittedTitle() const {
  // Fits the title to the width titleBox leaves, using kMinimumTextScale, so painting and
  // fittedTitle agree.
  return fitLine(title_, titleFont(), titleBox().width(), kMinimumTextScale, this);
}

void PlaceRow::paintEvent(QPaintEvent*) {
  const bool dark = isDark(palette());
  // The spring overshoots a little: the slide follows it, colours clamp.
  const qreal hover = hover_->value();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The tint caps at 9 % even while the spring overshoots above 1.
  if (hover > 0) painter.fillRect(rect(), withOpacity(tarnSea.resolve(dark), 0.09 * std::min<qreal>(hover, 1)));

  const qreal midY = height() / 2.0;
  const QRectF badge(kPadding, midY - kBadge / 2, kBadge, kBadge);
  painter.fillPath(roundedShape(badge, 7), tint_.resolve(dark));
  strokeInside(painter, Shape::kRounded, badge, 7, 1.5, tarnInk.resolve(dark));
  // Every badge symbol is drawn in white in both appearances.
  paintSymbol(painter, symbol_, badge.center(), 11, QFont::Bold, kWhite.resolve(dark));

  const qreal chevron = chevronWidth();
  // blend clamps hover, so overshoot stops at the text colour, while the slide below uses the raw
  // value and overshoots.
  const QColor chevronColour =
      blend(withOpacity(tarnMuted.resolve(dark), 0.6), tarnText.resolve(dark), hover);
  paintSymbol(painter, "chevron.right", QPointF(chevronLeft() + chevron / 2 + kChevronSlide * hover, midY),
              kChevronPoints, QFont::ExtraBold, chevronColour);

  // The title and value take the row's text colour.
  painter.setPen(tarnText.resolve(dark));
  if (value_) {
    painter.setFont(valueFont());
    // The value box runs from valueLeft to one point past the spacing before the chevron.
    painter.drawText(QRectF(valueLeft(), 0, chevronLeft() - kSpacing - valueLeft() + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, *value_);
  }
  const FittedLine title = fittedTitle();
  painter.setFont(title.font);
  // The title box is widened by one point, and the fitted font and text replace the row's own.
  painter.drawText(titleBox().adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, title.text);
}

RowDivider::RowDivider(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Two points high, the whole-point strip that holds the 1.5-point rule.
  setFixedHeight(2);
}

void RowDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The rule fills the strip's top 1.5 points in ink at 12 %, resolved against the divider's own
  // palette.
  painter.fillRect(QRectF(0, 0, width(), 1.5), withOpacity(tarnInk.resolve(this), 0.12));
}

}  // namespace tarn::room
