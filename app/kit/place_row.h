#pragma once

// One clickable row of the popover's card: a badge with a symbol, a title,
// an optional value at the right and a chevron, 42 points high. A title too
// long for the room the value leaves it shrinks (to 85 % at most) before it
// is cut. Hovering tints the row sea at 9 %, darkens the chevron and slides
// it 2 points right, springing (response 0.2 s, damping 0.7); hiding the
// row (or its window) puts it at rest at once. Main thread only.

#include "kit/fonts.h"
#include "kit/hover_watch.h"
#include "kit/motion.h"
#include "kit/palette.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tarn::room {

class PlaceRow : public QAbstractButton {
  Q_OBJECT
 public:
  // `help` is the tooltip and starts the accessibility hint; `action` runs
  // on each click (clicked() fires too).
  PlaceRow(QString symbol, DynamicColor tint, QString title, std::optional<QString> value, QString help,
           std::function<void()> action, QWidget* parent = nullptr);

  QString title() const { return title_; }
  const std::optional<QString>& value() const { return value_; }
  void setValue(std::optional<QString> value);
  void setHelp(const QString& help);
  bool hovering() const { return hoverWatch_->hovering(); }
  // How the title is drawn in the current width.
  FittedLine fittedTitle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  void updateAccessibility();
  qreal chevronLeft() const;
  qreal valueLeft() const;  // the chevron's left without a value
  QRectF titleBox() const;

  QString symbol_;
  DynamicColor tint_;
  QString title_;
  std::optional<QString> value_;
  QString help_;
  SpringAnimation* hover_;
  HoverWatch* hoverWatch_;
};

// The rule between two rows: 1.5 points of ink at 12 %, as wide as its
// parent. Qt widgets are whole points high, so it stands in a 2-point strip
// with the rule at its top.
class RowDivider : public QWidget {
  Q_OBJECT
 public:
  explicit RowDivider(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {1, 2}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarn::room
