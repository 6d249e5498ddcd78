/*
 * Decides whether a palette is dark and resolves dynamic colours against a widget's palette. It
 * also supplies alpha and blend helpers for painting and builds a palette from the light or dark
 * values.
 */
#include "kit/palette.h"

#include <QWidget>

#include <algorithm>

namespace tarn::room {

bool isDark(const QPalette& palette) {
  // A Qt lightness below 128 on the window colour counts as dark; a grey of lightness 128 is
  // light, one of 127 dark.
  return palette.color(QPalette::Window).lightness() < 128;
}

QColor DynamicColor::resolve(const QWidget* widget) const {
  return resolve(widget->palette());
}

QColor withOpacity(QColor colour, qreal opacity) {
  // Multiplies the existing alpha: a colour at 50 % with opacity 0.5 ends at 25 %.
  colour.setAlphaF(colour.alphaF() * std::clamp(opacity, 0.0, 1.0));
  return colour;
}

QColor blend(const QColor& from, const QColor& to, qreal amount) {
  const qreal a = std::clamp(amount, 0.0, 1.0);
  // Linear per channel, alpha included: amount 0.25 moves each channel a quarter of the way to
  // `to`.
  auto mix = [a](qreal x, qreal y) { return x + (y - x) * a; };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                          mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

QPalette appearancePalette(bool dark) {
  QPalette palette;
  // The dark tarnPaper value is dark, so isDark on this palette returns the same `dark` that built
  // it.
  palette.setColor(QPalette::Window, tarnPaper.resolve(dark));
  palette.setColor(QPalette::WindowText, tarnText.resolve(dark));
  palette.setColor(QPalette::Base, tarnCard.resolve(dark));
  palette.setColor(QPalette::Text, tarnText.resolve(dark));
  palette.setColor(QPalette::Button, tarnCard.resolve(dark));
  palette.setColor(QPalette::ButtonText, tarnText.resolve(dark));
  return palette;
}

}  // namespace tarn::room
