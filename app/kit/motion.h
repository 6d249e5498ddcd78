#pragma once

// Motion: whether the user asked for less of it, and the springs and eases
// the controls animate with. Main thread only.

#include <QEasingCurve>
#include <QVariantAnimation>

#include <optional>

namespace tarn::room {

// The desktop's reduce-motion setting: on when GNOME's
// org.gnome.desktop.interface enable-animations reads false (asked once,
// through gsettings, then kept); off when it can't be read.
bool reduceMotion();
// Replaces the setting (tests, or a window that knows better); std::nullopt
// asks the desktop again on the next reduceMotion().
void setReduceMotion(std::optional<bool> on);

// How far a spring that starts at rest has moved towards its target after
// `seconds`: 0 at the start, 1 at rest, above 1 while an underdamped spring
// overshoots. `response` is the period of the undamped spring in seconds and
// `damping` the damping fraction (1 is critical: no overshoot).
double springProgress(double response, double damping, double seconds);
// When the spring is within 0.1 % of its target for good.
double springSettleSeconds(double response, double damping);

// A number that springs to its targets. valueChanged() fires on each step.
class SpringAnimation : public QVariantAnimation {
  Q_OBJECT
 public:
  SpringAnimation(double response, double damping, double value, QObject* parent);

  // Springs from the current value to `target`; a running spring starts over
  // from where it is.
  void animateTo(double target);
  // Jumps to `value` without animating.
  void setValue(double value);
  double value() const { return currentValue().toDouble(); }
  double target() const { return target_; }

 protected:
  QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

 private:
  double response_;
  double damping_;
  double target_;
};

// The platform's ease-out timing curve (a cubic Bézier from (0, 0) through
// (0, 0) and (0.58, 1) to (1, 1)).
QEasingCurve easeOutCurve();

}  // namespace tarn::room
