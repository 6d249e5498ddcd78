/*
 * A Sticker shows content on a face cut to a shape, with an ink shadow `depth` points below it and
 * an inner border drawn over the content. Sticker paints the shadow and fill behind its children.
 * StickerBorder is a child kept on top of every other child and paints only the border, so content
 * can never cover it. An optional mask clips the content to the same shape.
 */
#include "kit/sticker.h"

#include <QChildEvent>
#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>
#include <QtMath>

namespace tarn::room {
namespace {

// Paints the border on top of the content, over the sticker's face.
class StickerBorder : public QWidget {
 public:
  explicit StickerBorder(Sticker* sticker) : QWidget(sticker), sticker_(sticker) {
    // The border lets mouse events through to the content beneath it, so clicks and hovers still
    // reach that content.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintStickerBorder(painter, rect(), sticker_->look(), isDark(palette()));
  }

 private:
  Sticker* sticker_;
};

}  // namespace

void paintStickerBack(QPainter& painter, const QRectF& face, const StickerLook& look, bool dark) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = shapePath(look.shape, face, look.radius);
  // The shadow is the face's shape moved down by depth and filled first, so the face covers it
  // except along the bottom edge.
  if (look.depth > 0) painter.fillPath(shape.translated(0, look.depth), tarnInk.resolve(dark));
  painter.fillPath(shape, look.fill.resolve(dark));
  painter.restore();
}

void paintStickerBorder(QPainter& painter, const QRectF& face, const StickerLook& look, bool dark) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  strokeInside(painter, look.shape, face, look.radius, look.line, tarnInk.resolve(dark));
  painter.restore();
}

Sticker::Sticker(QWidget* content, StickerLook look, QWidget* parent)
    : QWidget(parent), content_(content), look_(look) {
  auto* layout = new QVBoxLayout(this);
  // The bottom margin reserves the shadow's band below the content, rounded up; face() subtracts
  // the same amount, so depth 2.5 leaves 3 points under both.
  layout->setContentsMargins(0, 0, 0, qCeil(look_.depth));
  layout->setSpacing(0);
  layout->addWidget(content_);
  // The border is created after the content is added, so it starts above it in the stacking order.
  border_ = new StickerBorder(this);
  setSizePolicy(content_->sizePolicy());
}

void Sticker::setFill(DynamicColor fill) {
  look_.fill = fill;
  update();
}

void Sticker::setClipsContent(bool clips) {
  clips_ = clips;
  updateClip();
}

QRectF Sticker::face() const { return QRectF(0, 0, width(), height() - qCeil(look_.depth)); }

void Sticker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintStickerBack(painter, face(), look_, isDark(palette()));
}

void Sticker::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The border covers only the face, not the shadow band, and is raised again in case a child was
  // added or restacked.
  border_->setGeometry(face().toAlignedRect());
  border_->raise();
  updateClip();
}

bool Sticker::event(QEvent* event) {
  // Content added later must stay under the border.
  if (border_ && (event->type() == QEvent::ChildAdded || event->type() == QEvent::LayoutRequest)) border_->raise();
  return QWidget::event(event);
}

void Sticker::updateClip() {
  if (!clips_) {
    content_->clearMask();
    return;
  }
  // The mask is in the content's own coordinates, starting at its origin and spanning its current
  // size, so it is redone on each resize.
  const QRectF inContent(QPointF(0, 0), content_->size());
  // A QRegion mask is made of whole pixels, so clipped edges are not antialiased; the border drawn
  // on top hides this.
  content_->setMask(QRegion(shapePath(look_.shape, inContent, look_.radius).toFillPolygon().toPolygon()));
}

// The sticker is returned without a parent; adding it to a layout gives it one.
Sticker* sticker(QWidget* content, DynamicColor fill, qreal radius, qreal depth, qreal line) {
  return new Sticker(content, StickerLook{fill, radius, depth, line});
}

}  // namespace tarn::room
