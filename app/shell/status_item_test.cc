/*
 * Checks the tray texts for amounts near GB rounding and at INT64_MAX, and the popover's place for
 * icons on each screen edge and at an unknown place, also asserting that the popover stays on the
 * screen and off the icon.
 */
#include "shell/status_item.h"

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

TEST(StatusItemTest, TitleAndToolTip) {
  struct Case {
    int64_t free;
    int64_t floor;
    const char* title;
    const char* toolTip;
  };
  // Titles round to whole GB, so 499,999,999 bytes gives " 0 GB" and 500,000,001 gives " 1 GB".
  const Case cases[] = {
      {59'600'000'000, 60'000'000'000, " 60 GB", "Tarn Room: 59.6 GB free, floor 60 GB"},
      {123'456'789'012, 60'000'000'000, " 123 GB", "Tarn Room: 123.5 GB free, floor 60 GB"},
      {0, 60'000'000'000, " 0 GB", "Tarn Room: 0 GB free, floor 60 GB"},
      {499'999'999, 25'500'000'000, " 0 GB", "Tarn Room: 500 MB free, floor 25.5 GB"},
      {500'000'001, 1'000'000'000, " 1 GB", "Tarn Room: 500 MB free, floor 1 GB"},
      {INT64_MAX, INT64_MAX, " 9223372037 GB", "Tarn Room: 9223372036.9 GB free, floor 9223372036.9 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    EXPECT_EQ(itemTitle(c.free), QString::fromLatin1(c.title));
    EXPECT_EQ(itemToolTip(c.free, c.floor), QString::fromLatin1(c.toolTip));
  }
}

TEST(StatusItemTest, PopoverGoesOnTheSideWithRoom) {
  const QRect screen(0, 0, 1280, 800);
  const QSize size(300, 500);
  struct Case {
    const char* where;
    QRect icon;
    QPoint at;
  };
  // Expected corners follow from QRect::center: the top-middle icon's centre x is (600 + 621) / 2
  // = 610, so the popover starts at 610 - 150 = 460, and one row plus kGap below the icon's bottom
  // row 21, at 26.
  const Case cases[] = {
      // A top panel: below, centred on the icon.
      {"top middle", QRect(600, 0, 22, 22), QPoint(460, 26)},
      // At the right end it stays on the screen.
      {"top right", QRect(1257, 1, 22, 22), QPoint(980, 27)},
      {"top left", QRect(0, 0, 22, 22), QPoint(0, 26)},
      // A bottom panel: above.
      {"bottom right", QRect(1250, 778, 22, 22), QPoint(980, 274)},
      // A side panel on a screen too short for either: beside the icon.
      {"left side", QRect(0, 390, 22, 22), QPoint(26, 50)},
      {"right side", QRect(1258, 390, 22, 22), QPoint(954, 50)},
      // Unknown place: the top-right corner.
      {"unknown", QRect(), QPoint(976, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Side cases ask for 700 rows, so neither the 388 rows below nor the 390 above fit 700 plus
    // the gap, and the popover goes beside the icon.
    const QSize asked = QString::fromLatin1(c.where).endsWith("side") ? QSize(300, 700) : size;
    const QPoint at = popoverPosition(c.icon, asked, screen);
    EXPECT_EQ(at, c.at);
    EXPECT_TRUE(screen.contains(QRect(at, asked))) << at.x() << "," << at.y();
    if (!c.icon.isEmpty()) {
      EXPECT_FALSE(QRect(at, asked).intersects(c.icon));
    }
  }
}

}  // namespace
}  // namespace tarn::room
