#pragma once

// The texts of the tray icon and where the popover goes next to it. Pure
// functions, so the shell's arithmetic is testable without a tray.

#include <cstdint>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace tarn::room {

// " 123 GB": a space, then the free bytes in whole GB, rounded. A Linux tray
// shows no text beside its icon; the title is kept for the icon's window name
// and the fallback window.
QString itemTitle(int64_t freeBytes);
// "Tarn Room: 123.5 GB free, floor 60 GB".
QString itemToolTip(int64_t freeBytes, int64_t floorBytes);

// The top-left corner of a popover of `size` beside the tray icon at `icon`
// on a screen whose usable area is `screen`: below the icon when there is
// room there (a panel at the top), else above it (a panel at the bottom);
// centred on the icon and kept on the screen. Trays at the left or right
// edge put it beside the icon. An icon of unknown place (empty rectangle)
// puts it at the top-right corner.
QPoint popoverPosition(const QRect& icon, const QSize& size, const QRect& screen);

}  // namespace tarn::room
