#pragma once

// Tarn Room's buttons. The chunky look is a capsule in the sticker look
// whose face sinks 2 points into its 3-point shadow while pressed; the
// pressable look moves any widget down 2 points while pressed. Both spring
// (response 0.16 s, damping 0.6). Clicks arrive as clicked(), and the
// callback given to a constructor runs on each; main thread only.

#include "kit/motion.h"
#include "kit/palette.h"

#include <QAbstractButton>

#include <functional>

namespace tarn::room {

// A capsule button at least 36 points high (plus 3 for its shadow) that
// takes all the width it is offered; label 14.5-point heavy.
class ChunkyButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ChunkyButton(const QString& text, DynamicColor fill = tarnSea, DynamicColor textColour = kWhite,
                        QWidget* parent = nullptr);

  void setFill(DynamicColor fill);
  void setTextColour(DynamicColor colour);
  // How far the face has sunk, 0 at rest and 2 when pressed (springing).
  double pressOffset() const { return press_->value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  DynamicColor fill_;
  DynamicColor text_;
  SpringAnimation* press_;
  bool pressTarget_ = false;
};

// The chunky button in one of two schemes: primary is a sea capsule with a
// white label, secondary a card capsule with a label in the text colour.
class PillStyle : public ChunkyButton {
  Q_OBJECT
 public:
  PillStyle(const QString& text, bool primary, QWidget* parent = nullptr);
  bool primary() const { return primary_; }

 private:
  bool primary_;
};

// A button that draws nothing of its own: its label is any widget (a
// sticker, a round icon face), moved down 2 points as a whole while
// pressed. Qt clips a widget to its rectangle, so the label's lowest 2
// points (its shadow) are hidden while it is down. The label takes no mouse
// events; the button gets them all.
class PressableStyle : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PressableStyle(QWidget* label, QWidget* parent = nullptr);

  QWidget* label() const { return label_; }
  double pressOffset() const { return press_->value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeLabel();

  QWidget* label_;
  SpringAnimation* press_;
  bool pressTarget_ = false;
};

// Runs `action` on every click of `button`.
void onClick(QAbstractButton* button, std::function<void()> action);

}  // namespace tarn::room
