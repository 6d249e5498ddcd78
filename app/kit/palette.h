#pragma once

// Tarn Room's colours. Each has a light and a dark value and is resolved when
// it is drawn, against the palette of the widget that draws it, so a widget
// never checks for dark mode itself and a palette change (the desktop
// switching themes, or a test setting one) redraws in the other values.
// Main thread only, like every widget.

#include <QColor>
#include <QPalette>

#include <cstdint>

class QWidget;

namespace tarn::room {

// Whether a palette is a dark appearance: its window colour is dark. Qt 6.4
// has no colour-scheme API, so the theme's window colour is the signal.
bool isDark(const QPalette& palette);

// A colour given as two 0xRRGGBB values; the top byte is ignored and the
// colour is opaque sRGB.
class DynamicColor {
 public:
  constexpr DynamicColor(uint32_t light, uint32_t dark)
      : light_(light & 0xFFFFFF), dark_(dark & 0xFFFFFF) {}

  QColor light() const { return QColor::fromRgb(0xFF000000u | light_); }
  QColor dark() const { return QColor::fromRgb(0xFF000000u | dark_); }
  QColor resolve(bool dark) const { return dark ? this->dark() : light(); }
  QColor resolve(const QPalette& palette) const { return resolve(isDark(palette)); }
  // Against the widget's own palette, which follows its window's.
  QColor resolve(const QWidget* widget) const;

  friend constexpr bool operator==(DynamicColor, DynamicColor) = default;

 private:
  uint32_t light_;
  uint32_t dark_;
};

inline constexpr DynamicColor tarnInk{0x15171F, 0x07080C};
inline constexpr DynamicColor tarnText{0x15171F, 0xFFF8EC};
inline constexpr DynamicColor tarnPaper{0xFFF8EC, 0x15171F};
inline constexpr DynamicColor tarnCard{0xFFFFFF, 0x1F2230};
inline constexpr DynamicColor tarnMuted{0x6E6A73, 0xA9A6B2};
inline constexpr DynamicColor tarnSea{0x1D54E2, 0x4C7BFF};
inline constexpr DynamicColor tarnFoam{0x8DAEFF, 0x2F4FA8};
inline constexpr DynamicColor tarnSun{0xFFC53D, 0xFFC53D};
inline constexpr DynamicColor tarnCoral{0xFF6A55, 0xFF7A66};
inline constexpr DynamicColor tarnKelp{0x22C38E, 0x2FD69D};
inline constexpr DynamicColor tarnGrape{0x8E6CFF, 0xA086FF};
inline constexpr DynamicColor tarnSky{0x4CC3FF, 0x5CCBFF};

// Ink that stays dark in both appearances, for marks on a tarnSun face (the
// Full Disk Access tile, the access banner, a hovered round icon).
inline constexpr DynamicColor kInkOnSun{0x15171F, 0x15171F};
// Labels of sea-filled buttons and the symbols of place-row badges.
inline constexpr DynamicColor kWhite{0xFFFFFF, 0xFFFFFF};

// The same colour with its alpha multiplied by `opacity` (0 to 1).
QColor withOpacity(QColor colour, qreal opacity);
// The colour `amount` of the way from `from` to `to`, amount clamped to 0..1.
QColor blend(const QColor& from, const QColor& to, qreal amount);

// A palette whose window colour makes isDark() true or false, for tests and
// for windows that force one appearance.
QPalette appearancePalette(bool dark);

}  // namespace tarn::room
