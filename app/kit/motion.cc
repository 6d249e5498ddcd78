#include "kit/motion.h"

#include <QPointF>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>

namespace tarn::room {
namespace {

std::optional<bool>& reduceMotionSetting() {
  static std::optional<bool> setting;
  return setting;
}

bool readDesktopReduceMotion() {
  const QString program = QStandardPaths::findExecutable("gsettings");
  if (program.isEmpty()) return false;
  QProcess gsettings;
  gsettings.setProcessChannelMode(QProcess::SeparateChannels);
  gsettings.setStandardInputFile(QProcess::nullDevice());
  gsettings.start(program, {"get", "org.gnome.desktop.interface", "enable-animations"});
  // A healthy gsettings answers in milliseconds; a stuck one must not hold
  // up the first frame for long.
  if (!gsettings.waitForFinished(2000)) {
    gsettings.kill();
    gsettings.waitForFinished(1000);
    return false;
  }
  if (gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0) return false;
  return gsettings.readAllStandardOutput().trimmed() == "false";
}

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

bool reduceMotion() {
  auto& setting = reduceMotionSetting();
  if (!setting) setting = readDesktopReduceMotion();
  return *setting;
}

void setReduceMotion(std::optional<bool> on) { reduceMotionSetting() = on; }

// A unit mass on a spring of stiffness (2π / response)², released at rest
// one unit from its target.
double springProgress(double response, double damping, double seconds) {
  if (seconds <= 0) return 0;
  const double w0 = kTwoPi / response;
  const double zeta = damping;
  double offset;
  if (zeta < 1) {
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    offset = std::exp(-zeta * w0 * seconds) *
             (std::cos(wd * seconds) + zeta * w0 / wd * std::sin(wd * seconds));
  } else if (zeta == 1) {
    offset = (1 + w0 * seconds) * std::exp(-w0 * seconds);
  } else {
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
    offset = (r2 * std::exp(r1 * seconds) - r1 * std::exp(r2 * seconds)) / (r2 - r1);
  }
  return 1 - offset;
}

double springSettleSeconds(double response, double damping) {
  // The envelope of the offset bounds it, so stepping until the envelope is
  // under 0.1 % never stops early; 5 ms steps are finer than any frame.
  const double w0 = kTwoPi / response;
  const double rate = damping < 1 ? damping * w0 : w0 * (damping - std::sqrt(damping * damping - 1));
  double t = 0;
  for (; t < 10; t += 0.005) {
    const double envelope = damping < 1 ? std::exp(-rate * t) / std::sqrt(1 - damping * damping)
                                        : (1 + rate * t) * std::exp(-rate * t);
    if (envelope < 0.001) break;
  }
  return t;
}

SpringAnimation::SpringAnimation(double response, double damping, double value, QObject* parent)
    : QVariantAnimation(parent), response_(response), damping_(damping), target_(value) {
  setDuration(static_cast<int>(std::ceil(springSettleSeconds(response, damping) * 1000)));
  setStartValue(value);
  setEndValue(value);
  setEasingCurve(QEasingCurve::Linear);
}

void SpringAnimation::animateTo(double target) {
  if (target == target_ && state() == Running) return;
  const double from = value();
  stop();
  target_ = target;
  if (from == target) {
    setValue(target);
    return;
  }
  setStartValue(from);
  setEndValue(target);
  start();
}

void SpringAnimation::setValue(double value) {
  stop();
  target_ = value;
  setStartValue(value);
  setEndValue(value);
  // A stopped animation reports its start value until it runs; jumping to
  // the end publishes the new one at once.
  setCurrentTime(duration());
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const {
  const double a = from.toDouble(), b = to.toDouble();
  if (progress >= 1) return b;
  const double f = springProgress(response_, damping_, progress * duration() / 1000.0);
  return a + (b - a) * f;
}

QEasingCurve easeOutCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

}  // namespace tarn::room
