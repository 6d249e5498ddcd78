#include "kit/buttons.h"

#include "kit/fonts.h"
#include "kit/shapes.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tarn::room {
namespace {

constexpr double kPressResponse = 0.16;
constexpr double kPressDamping = 0.6;
constexpr double kPressDepth = 2;  // how far a pressed face sinks
constexpr qreal kShadow = 3;       // the chunky button's shadow depth
constexpr qreal kMinFace = 36;

// Springs the press offset when the button's down state has changed since
// the last paint: every change of it repaints the button, whether it came
// from the mouse, the keyboard or setDown().
void followPress(const QAbstractButton& button, bool& pressed, SpringAnimation& offset) {
  if (button.isDown() == pressed) return;
  pressed = button.isDown();
  offset.animateTo(pressed ? kPressDepth : 0);
}

}  // namespace

void onClick(QAbstractButton* button, std::function<void()> action) {
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
}

ChunkyButton::ChunkyButton(const QString& text, DynamicColor fill, DynamicColor textColour, QWidget* parent)
    : QAbstractButton(parent),
      fill_(fill),
      text_(textColour),
      press_(new SpringAnimation(kPressResponse, kPressDamping, 0, this)) {
  setText(text);
  setFont(roundedFont(14.5, QFont::ExtraBold));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  connect(press_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ChunkyButton::setFill(DynamicColor fill) {
  fill_ = fill;
  update();
}

void ChunkyButton::setTextColour(DynamicColor colour) {
  text_ = colour;
  update();
}

QSize ChunkyButton::sizeHint() const {
  const QFontMetricsF metrics(font(), this);
  const qreal face = std::max(kMinFace, metrics.height());
  // The capsule's round ends take half its height on each side.
  return {qCeil(metrics.horizontalAdvance(text()) + face), qCeil(face + kShadow)};
}

QSize ChunkyButton::minimumSizeHint() const { return {qCeil(kMinFace), sizeHint().height()}; }

bool ChunkyButton::hitButton(const QPoint& pos) const {
  return capsuleShape(QRectF(0, 0, width(), height() - kShadow)).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void ChunkyButton::paintEvent(QPaintEvent*) {
  followPress(*this, pressTarget_, *press_);
  const bool dark = isDark(palette());
  const QRectF rest(0, 0, width(), height() - kShadow);
  const QRectF face = rest.translated(0, press_->value());

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shadow stays put; a pressed face covers all but 1 point of it.
  painter.fillPath(capsuleShape(rest.translated(0, kShadow)), tarnInk.resolve(dark));
  painter.fillPath(capsuleShape(face), fill_.resolve(dark));
  painter.setPen(text_.resolve(dark));
  painter.setFont(font());
  painter.drawText(face, Qt::AlignCenter, text());
  strokeInside(painter, Shape::kCapsule, face, 0, 2, tarnInk.resolve(dark));
}

PillStyle::PillStyle(const QString& text, bool primary, QWidget* parent)
    : ChunkyButton(text, primary ? tarnSea : tarnCard, primary ? kWhite : tarnText, parent), primary_(primary) {}

PressableStyle::PressableStyle(QWidget* label, QWidget* parent)
    : QAbstractButton(parent), label_(label), press_(new SpringAnimation(kPressResponse, kPressDamping, 0, this)) {
  label_->setParent(this);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(label_->sizePolicy());
  setCursor(Qt::PointingHandCursor);
  connect(press_, &QVariantAnimation::valueChanged, this, &PressableStyle::placeLabel);
}

QSize PressableStyle::sizeHint() const { return label_->sizeHint(); }
QSize PressableStyle::minimumSizeHint() const { return label_->minimumSizeHint(); }
bool PressableStyle::hasHeightForWidth() const { return label_->hasHeightForWidth(); }
int PressableStyle::heightForWidth(int width) const { return label_->heightForWidth(width); }

void PressableStyle::paintEvent(QPaintEvent*) {
  followPress(*this, pressTarget_, *press_);
}

void PressableStyle::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeLabel();
}

bool PressableStyle::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QAbstractButton::event(event);
}

void PressableStyle::placeLabel() {
  // Widget positions are whole points, so the spring moves the label in
  // 1-point steps.
  label_->setGeometry(0, qRound(press_->value()), width(), height());
}

}  // namespace tarn::room
