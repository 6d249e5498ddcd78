#include "kit/tank_glyph.h"

#include "kit/motion.h"
#include "kit/render_testing.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// The tray image, with y down as stored: for a level v the line stands at
// 16 - (0.75 + 14.5 v). The first floor dash runs from x 2.25 to 4.25, the
// first gap from 4.25 to 5.75.
TEST(TankGlyphImageTest, FloorIsCutOutOfTheWaterAndDrawnAboveIt) {
  struct Case {
    const char* what;
    double water, floor;
    QPointF at;
    int alpha;  // 0 transparent, 255 opaque black
  };
  const Case cases[] = {
      {"floor dash inside the water is cut out", 0.5, 0.3, {3.25, 10.9}, 0},
      {"water beside the dash stays", 0.5, 0.3, {3.25, 12.5}, 255},
      {"floor dash above the water is black", 0.5, 0.7, {3.25, 5.1}, 255},
      {"gap between dashes above the water is empty", 0.5, 0.7, {5.0, 5.1}, 0},
      {"inside the outline above the water is empty", 0.5, 0.3, {7, 4}, 0},
      {"the outline", 0.5, 0.3, {0.9, 9}, 255},
      {"floor equal to water: the dash is black on the edge", 0.5, 0.5, {3.25, 7.7}, 255},
      {"floor equal to water: no water above the edge", 0.5, 0.5, {5.0, 7.7}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage image = tankGlyph(c.water, c.floor, test::kRatio);
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(14, 16));
    const QColor pixel = test::pixelAt(image, c.at.x(), c.at.y());
    EXPECT_EQ(pixel.alpha(), c.alpha);
    if (c.alpha) {
      EXPECT_EQ(pixel.rgb() & 0xFFFFFF, 0u);
    }
  }
}

// The tray's tank is the template in the text colour on a badge of paper,
// one point wider on every side: the template's (3.25, 12.5) is in the
// water, (3.25, 10.9) in a floor dash cut out of it, (7, 4) in the air.
TEST(TankGlyphImageTest, TrayTankIsTextOnPaper) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QString text = test::hex(tarnText.resolve(dark)), paper = test::hex(tarnPaper.resolve(dark));
    const QImage tray = trayTank(0.5, 0.3, dark, test::kRatio);
    EXPECT_EQ(tray.deviceIndependentSize(), QSizeF(16, 18));
    EXPECT_EQ(test::hex(test::pixelAt(tray, 1 + 3.25, 1 + 12.5)), text) << "water";
    EXPECT_EQ(test::hex(test::pixelAt(tray, 1 + 3.25, 1 + 10.9)), paper) << "floor cut out of the water";
    EXPECT_EQ(test::hex(test::pixelAt(tray, 1 + 7, 1 + 4)), paper) << "air";
    EXPECT_EQ(test::hex(test::pixelAt(tray, 1 + 0.9, 1 + 9)), text) << "outline";
    EXPECT_EQ(test::hex(test::pixelAt(tray, 0.5, 9)), paper) << "halo";
    EXPECT_EQ(test::pixelAt(tray, 0.3, 0.3).alpha(), 0) << "outside the badge's rounded corner";
  }
  const QImage white = tintTemplate(tankGlyph(0.5, 0.3, test::kRatio), Qt::white);
  EXPECT_EQ(test::hex(test::pixelAt(white, 3.25, 12.5)), "#ffffffff");
  EXPECT_EQ(test::pixelAt(white, 3.25, 10.9).alpha(), 0);
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& colour) {
  auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
  return std::max(x, y) / std::min(x, y);
}

// The panel's brightness is not the palette's: a light theme with a dark
// panel, or the other way round, is common. Along every straight side of
// the tank, walking outwards from the middle of its outline by up to 1.25
// points (the outline's outer half and whatever rings it), some pixel stands
// 3:1 against the panel, so the tank's edge never melts into it.
TEST(TankGlyphImageTest, TrayIconsOutlineStandsOutOnAnyPanel) {
  struct Side {
    QPointF from, to;  // along the outline's middle, clear of the corners
    QPointF outwards;
  };
  for (bool dark : {false, true}) {
    const QIcon icon = tankTrayIcon(0.5, 0.3, appearancePalette(dark));
    for (const QColor& panel : {QColor(0x1a1a1a), QColor(0xf0f0f0), QColor(0x808080)}) {
      for (const QSize& pixels : icon.availableSizes()) {
        SCOPED_TRACE(testing::Message() << (dark ? "dark" : "light") << " palette on " << panel.name().toStdString()
                                        << " at " << pixels.width() << "x" << pixels.height());
        const QPixmap pixmap = icon.pixmap(pixels);
        QImage shown(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(pixmap.devicePixelRatio());
        shown.fill(panel);
        QPainter(&shown).drawPixmap(0, 0, pixmap);
        // The 14 by 16 glyph sits in the middle; its outline's middle runs
        // 0.75 inside its edge, straight from 0.75 + 3.5 past each corner.
        const QSizeF size = shown.deviceIndependentSize();
        const QRectF middle = QRectF(QPointF((size.width() - 14) / 2, (size.height() - 16) / 2), QSizeF(14, 16))
                                  .adjusted(0.75, 0.75, -0.75, -0.75);
        const qreal in = 3.5;
        const Side sides[] = {
            {middle.topLeft() + QPointF(in, 0), middle.topRight() - QPointF(in, 0), {0, -1}},
            {middle.bottomLeft() + QPointF(in, 0), middle.bottomRight() - QPointF(in, 0), {0, 1}},
            {middle.topLeft() + QPointF(0, in), middle.bottomLeft() - QPointF(0, in), {-1, 0}},
            {middle.topRight() + QPointF(0, in), middle.bottomRight() - QPointF(0, in), {1, 0}},
        };
        double weakest = 100;
        for (const Side& side : sides) {
          for (qreal along = 0; along <= 1; along += 0.05) {
            const QPointF at = side.from + (side.to - side.from) * along;
            double best = 1;
            for (qreal out = 0; out <= 1.25; out += 0.25) {
              const QPointF p = at + side.outwards * out;
              const bool inside = p.x() >= 0 && p.y() >= 0 && p.x() < size.width() && p.y() < size.height();
              best = std::max(best, contrast(inside ? test::pixelAt(shown, p.x(), p.y()) : panel, panel));
            }
            weakest = std::min(weakest, best);
          }
        }
        EXPECT_GE(weakest, 3.0);
      }
    }
  }
}

// At 46 by 56 with water 0.5: the tank runs from y 1.25 to 51.75 and the
// water line is at 26.5; at x 23 the back wave's crest stands at about 22.4
// and the front wave's at 26.9, so foam shows between them.
QImage tankAt(TankFrame frame, bool dark) {
  QImage image(QSize(46, 56) * test::kRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(test::kRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintTankFrame(painter, {46, 56}, frame, /*seconds=*/0, dark);
  return image;
}

TEST(TankGlyphTest, WaterFoamShadowAndFloorTakeTheirColours) {
  struct Case {
    bool over, dark;
    const char* water;
    const char* foam;
    const char* ink;
  };
  const Case cases[] = {
      {false, false, "#ff1d54e2", "#ff8daeff", "#ff15171f"},
      {true, false, "#ffff6a55", "#ff8daeff", "#ff15171f"},
      {false, true, "#ff4c7bff", "#ff2f4fa8", "#ff07080c"},
      {true, true, "#ffff7a66", "#ff2f4fa8", "#ff07080c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "over " << c.over << " dark " << c.dark);
    const QImage image = tankAt({0.5, 0.2, c.over, false}, c.dark);
    EXPECT_EQ(test::hex(test::pixelAt(image, 23, 45)), c.water) << "low in the water";
    EXPECT_EQ(test::hex(test::pixelAt(image, 23, 24.6)), c.foam) << "back wave";
    EXPECT_EQ(test::hex(test::pixelAt(image, 23, 54)), c.ink) << "the 3-point band under the body";
    EXPECT_EQ(test::hex(test::pixelAt(image, 23, 10)), test::hex(tarnCard.resolve(c.dark))) << "empty tank";
    // The floor at 0.2 stands at y 41.65; its first dash starts at x 9.25.
    EXPECT_EQ(test::hex(test::pixelAt(image, 11, 41.65)), c.ink) << "floor dash";
    EXPECT_EQ(test::hex(test::pixelAt(image, 1.9, 26)), c.ink) << "outline";
  }
}

// The widget keeps its still layers in images, so its frame may differ from
// one drawn in a single pass by rounding alone.
int largestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int shift : {0, 8, 16, 24}) largest = std::max(largest, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
    }
  return largest;
}

TEST(TankGlyphTest, ReduceMotionHoldsOneStillFrame) {
  for (bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduce motion" : "motion");
    setReduceMotion(reduce);
    TankGlyph glyph(0.5, 0.3, false, /*moving=*/true);
    test::prepare(glyph, false, {46, 56});
    EXPECT_EQ(glyph.animating(), !reduce);
    const QImage first = test::render(glyph);
    test::wait(100);
    const QImage second = test::render(glyph);
    EXPECT_EQ(first == second, reduce);
    if (reduce) {
      EXPECT_LE(largestDifference(first, tankAt(glyph.frame(), false)), 2) << "the frame at t = 0";
    }
  }
}

TEST(TankGlyphTest, RunsItsTimerOnlyWhileShown) {
  setReduceMotion(false);
  QWidget popover;
  auto* glyph = new TankGlyph(0.5, 0.3, false, false, &popover);
  EXPECT_FALSE(glyph->animating());
  test::prepare(popover, false, {100, 100});
  EXPECT_TRUE(glyph->animating());
  popover.hide();
  EXPECT_FALSE(glyph->animating());
  popover.show();
  EXPECT_TRUE(glyph->animating());
  glyph->hide();
  EXPECT_FALSE(glyph->animating());
}

TEST(TankGlyphTest, SaysWhetherTheDiskIsOverTheFloor) {
  TankGlyph glyph(0.2, 0.3, /*over=*/true, false);
  EXPECT_EQ(glyph.accessibleName(), "Disk is over your floor");
  glyph.setOver(false);
  EXPECT_EQ(glyph.accessibleName(), "Disk has room before your floor");
}

}  // namespace
}  // namespace tarn::room
