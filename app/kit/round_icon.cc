/*
 * RoundIconFace paints a shadowed circle whose face and symbol colours are blended between rest
 * and hover by amount_, from 0 to 1. RoundIcon hands a face to PressableStyle as its label and
 * drives amount_ through a 120 ms QVariantAnimation. A HoverWatch callback decides whether a hover
 * change eases or snaps straight to its end.
 */
#include "kit/round_icon.h"

#include "kit/palette.h"
#include "kit/shapes.h"
#include "kit/symbols.h"

#include <QPainter>

namespace tarn::room {
namespace {

// A 28-point circle plus a 2-point shadow below it gives the 28 by 30 size the face reports.
constexpr qreal kFace = 28;
constexpr qreal kShadow = 2;
// At rest the symbol has the text colour's values; on the sun it stays dark.
constexpr DynamicColor kRestSymbol{0x15171F, 0xFFF8EC};

}  // namespace

RoundIconFace::RoundIconFace(QString symbol, bool hovering, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), amount_(hovering ? 1 : 0) {
  setFixedSize(sizeHint());
}

void RoundIconFace::setHoverAmount(qreal amount) {
  // An exact repeat of the current amount skips the repaint.
  if (amount == amount_) return;
  amount_ = amount;
  update();
}

void RoundIconFace::paintEvent(QPaintEvent*) {
  const bool dark = isDark(palette());
  const QRectF face(0, 0, kFace, kFace);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(face);
  // The shadow is the same circle moved down 2 points and filled first, so the face covers all of
  // it except a crescent at the bottom.
  painter.fillPath(circle.translated(0, kShadow), tarnInk.resolve(dark));
  painter.fillPath(circle, blend(tarnCard.resolve(dark), tarnSun.resolve(dark), amount_));
  paintSymbol(painter, symbol_, face.center(), 11.5, QFont::Bold,
              blend(kRestSymbol.resolve(dark), kInkOnSun.resolve(dark), amount_));
  strokeInside(painter, Shape::kCircle, face, 0, 1.5, tarnInk.resolve(dark));
}

RoundIcon::RoundIcon(QString symbol, QString help, std::function<void()> action, QWidget* parent)
    : PressableStyle(new RoundIconFace(std::move(symbol)), parent), ease_(new QVariantAnimation(this)) {
  // label() returns the face that was handed to PressableStyle above, which is what makes this
  // downcast valid.
  face_ = static_cast<RoundIconFace*>(label());
  setFixedSize(face_->sizeHint());
  setToolTip(help);
  setAccessibleName(help);
  ease_->setDuration(120);
  ease_->setEasingCurve(easeOutCurve());
  connect(ease_, &QVariantAnimation::valueChanged, face_,
          [this](const QVariant& value) { face_->setHoverAmount(value.toReal()); });
  onClick(this, std::move(action));
  hoverWatch_ = new HoverWatch(this, [this](bool hovering, bool animate) {
    if (animate) {
      // When animate is false, the running ease is stopped before snapping, so a late animation
      // frame cannot overwrite the final amount.
      easeTo(hovering ? 1 : 0);
    } else {
      ease_->stop();
      face_->setHoverAmount(hovering ? 1 : 0);
    }
  });
}

void RoundIcon::easeTo(qreal amount) {
  // Each ease starts from the face's current amount, so reversing mid-way continues from there;
  // leaving at 0.4 eases 0.4 to 0 over the full 120 ms.
  ease_->stop();
  ease_->setStartValue(face_->hoverAmount());
  ease_->setEndValue(amount);
  ease_->start();
}

}  // namespace tarn::room
