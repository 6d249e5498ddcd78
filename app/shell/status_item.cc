/*
 * Builds the tray icon's title and tooltip texts from byte counts, and picks where a popover goes
 * beside the icon; each function is pure and reads only its arguments.
 */
#include "shell/status_item.h"

#include <algorithm>
#include <cstdio>

#include "model/sizes.h"

namespace tarn::room {

QString itemTitle(int64_t freeBytes) {
  char text[64];
  // %.0f rounds to the nearest whole GB of 10^9 bytes: 59,600,000,000 gives " 60 GB", and
  // INT64_MAX gives " 9223372037 GB".
  std::snprintf(text, sizeof text, " %.0f GB", static_cast<double>(freeBytes) / 1e9);
  return QString::fromLatin1(text);
}

QString itemToolTip(int64_t freeBytes, int64_t floorBytes) {
  return QStringLiteral("Tarn Room: ") + fmtGB(freeBytes) + QStringLiteral(" free, floor ") + fmtWholeGB(floorBytes);
}

namespace {

int clampInto(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

QPoint popoverPosition(const QRect& icon, const QSize& size, const QRect& screen) {
  constexpr int kGap = 4;  // between the icon and the popover
  const int right = screen.x() + screen.width() - size.width();
  const int bottom = screen.y() + screen.height() - size.height();
  // With no known icon place the popover goes to the top-right corner, kGap in: a 300-wide popover
  // on a 1280-wide screen goes to (976, 4).
  if (icon.isEmpty()) return {std::max(screen.x(), right - kGap), screen.y() + kGap};

  const int centredX = clampInto(icon.center().x() - size.width() / 2, screen.x(), right);
  const int centredY = clampInto(icon.center().y() - size.height() / 2, screen.y(), bottom);
  const int roomBelow = screen.bottom() - icon.bottom();
  const int roomAbove = icon.top() - screen.top();
  const int roomRight = screen.right() - icon.right();
  const int roomLeft = icon.left() - screen.left();
  // Below needs the popover's height plus kGap and wins ties with above; icon.bottom() is the
  // icon's last row, hence the + 1.
  if (roomBelow >= size.height() + kGap && roomBelow >= roomAbove) return {centredX, icon.bottom() + 1 + kGap};
  if (roomAbove >= size.height() + kGap) return {centredX, icon.top() - kGap - size.height()};
  // A tray at the left or right edge of a short screen: beside the icon.
  if (roomRight >= roomLeft) return {std::min(icon.right() + 1 + kGap, right), centredY};
  return {std::max(icon.left() - kGap - size.width(), screen.x()), centredY};
}

}  // namespace tarn::room
