#pragma once

// The round icon button of the popover's footer and its face. The face is a
// 28-point circle on a 2-point ink shadow: card at rest, sun while hovered,
// with a symbol in the text colour at rest and dark ink on the sun.

#include "kit/buttons.h"
#include "kit/hover_watch.h"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tarn::room {

class RoundIconFace : public QWidget {
  Q_OBJECT
 public:
  explicit RoundIconFace(QString symbol, bool hovering = false, QWidget* parent = nullptr);

  void setHovering(bool hovering) { setHoverAmount(hovering ? 1 : 0); }
  bool hovering() const { return amount_ >= 1; }
  // Part way between rest (0) and hovered (1), for the ease between them.
  void setHoverAmount(qreal amount);
  qreal hoverAmount() const { return amount_; }

  QSize sizeHint() const override { return {28, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  qreal amount_ = 0;
};

// A round icon button: its face eases to the hovered look over 0.12 s as the
// pointer enters and back as it leaves (at once when the icon or its window
// hides), and it sinks 2 points as a whole while pressed. `help` is both its
// tooltip and its accessible name.
class RoundIcon : public PressableStyle {
  Q_OBJECT
 public:
  RoundIcon(QString symbol, QString help, std::function<void()> action, QWidget* parent = nullptr);

  RoundIconFace* face() const { return face_; }

 private:
  void easeTo(qreal amount);

  RoundIconFace* face_;
  QVariantAnimation* ease_;
  HoverWatch* hoverWatch_;
};

}  // namespace tarn::room
