#pragma once

// The sticker look shared by Tarn Room's cards, tiles and banners: a flat
// face with an ink border and a hard ink shadow straight below it, no blur.

#include "kit/palette.h"
#include "kit/shapes.h"

#include <QWidget>

class QPainter;

namespace tarn::room {

struct StickerLook {
  DynamicColor fill = tarnCard;
  qreal radius = 0;
  qreal depth = 3;  // how far the shadow stands below the face
  qreal line = 2;   // border width, inside the face
  Shape shape = Shape::kRounded;
};

// The shadow and the face of a sticker whose face is `face`; the shadow
// falls `depth` below it. The border is drawn separately, over the content.
void paintStickerBack(QPainter& painter, const QRectF& face, const StickerLook& look, bool dark);
void paintStickerBorder(QPainter& painter, const QRectF& face, const StickerLook& look, bool dark);

// Any widget in the sticker look: the content fills the face, the widget is
// `depth` taller for the shadow, and the border lies over the content.
class Sticker : public QWidget {
  Q_OBJECT
 public:
  Sticker(QWidget* content, StickerLook look, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  const StickerLook& look() const { return look_; }
  void setFill(DynamicColor fill);
  // Clips the content to the face, for content that reaches its edges (the
  // popover's card, whose rows tint when hovered). The clip is a widget mask,
  // which is not antialiased; the border covers its edge.
  void setClipsContent(bool clips);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRectF face() const;
  void updateClip();

  QWidget* content_;
  QWidget* border_ = nullptr;
  StickerLook look_;
  bool clips_ = false;
};

// `content` in a new Sticker with fill `fill`, corner radius `radius`,
// shadow depth `depth` and border width `line`.
Sticker* sticker(QWidget* content, DynamicColor fill, qreal radius, qreal depth = 3, qreal line = 2);

}  // namespace tarn::room
