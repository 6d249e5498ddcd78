#pragma once

// The top of the popover: the tank, free space in GB with "GB free" and the
// snapshot clock beside it, and the floor line under them. Main thread only.

#include <cstdint>
#include <optional>

#include <QFont>
#include <QWidget>

#include "kit/motion.h"
#include "kit/palette.h"
#include "model/engine.h"

namespace tarn::room {

class FittingLabel;
class SymbolLabel;
class TankGlyph;
class TextLabel;

// A number whose digits roll to a new value: the old text slides up and out
// as the new one slides up into place (response 0.5 s, no overshoot). The
// roll runs only when the key changes, the widget is shown and the desktop
// does not ask for reduced motion; otherwise the text just changes.
class RollingNumber : public QWidget {
  Q_OBJECT
 public:
  RollingNumber(QFont font, DynamicColor colour, QWidget* parent = nullptr);

  void setValue(const QString& text, int64_t key);
  QString text() const { return text_; }
  bool rolling() const { return roll_->state() == QAbstractAnimation::Running; }
  // The first baseline, from the top.
  qreal baseline() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DynamicColor colour_;
  QString text_;
  QString previous_;
  std::optional<int64_t> key_;
  SpringAnimation* roll_;  // 0 → 1 over one roll
};

class PopoverHero : public QWidget {
  Q_OBJECT
 public:
  explicit PopoverHero(QWidget* parent = nullptr);

  // `snapshots`: a report says Time Machine holds local snapshots.
  void setState(int64_t free, int64_t floor, TankLevels levels, bool scanning, bool snapshots);

  TankGlyph* tank() const { return tank_; }
  RollingNumber* number() const { return number_; }
  SymbolLabel* clock() const { return clock_; }
  FittingLabel* floorLine() const { return floorLine_; }

 private:
  TankGlyph* tank_;
  RollingNumber* number_;
  TextLabel* unit_;
  SymbolLabel* clock_;
  QWidget* freeLine_;  // number, unit and clock on one baseline
  FittingLabel* floorLine_;
};

}  // namespace tarn::room
