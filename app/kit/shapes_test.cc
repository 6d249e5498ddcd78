/*
 * Checks roundedShape's geometry through its path's bounding box and point containment, and that
 * each listed symbol paints something, all of it within the box symbolSize reports for it.
 */
#include "kit/shapes.h"

#include "kit/render_testing.h"
#include "kit/symbols.h"

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(ShapesTest, RoundedShapeFillsItsRectangleButNotTheCorners) {
  struct Case {
    QRectF rect;
    qreal radius;
  };
  // With reach 1.5287 × radius: 13 gives 19.9 ≤ 21.75, 12 gives 18.3 ≤ 22 and 7 gives 10.7 ≤ 12,
  // all continuous. 9 on a height of 20 gives 13.8 > 10, so the corner is circular, and 30 is
  // clamped to 10, a capsule.
  const Case cases[] = {
      {{1.25, 1.25, 43.5, 50.5}, 13},  // the tank: continuous corners
      {{0, 0, 44, 44}, 12},            // the access tile
      {{0, 0, 24, 24}, 7},             // a place-row badge
      {{0, 0, 100, 20}, 9},            // too tight for a continuous corner: circular
      {{0, 0, 100, 20}, 30},           // radius past half the height: a capsule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.width() << "x" << c.rect.height() << " r" << c.radius);
    const QPainterPath path = roundedShape(c.rect, c.radius);
    const QRectF bounds = path.boundingRect();
    // The path must touch all four sides of its rectangle to within 1e-6.
    EXPECT_NEAR(bounds.left(), c.rect.left(), 1e-6);
    EXPECT_NEAR(bounds.top(), c.rect.top(), 1e-6);
    EXPECT_NEAR(bounds.right(), c.rect.right(), 1e-6);
    EXPECT_NEAR(bounds.bottom(), c.rect.bottom(), 1e-6);
    EXPECT_TRUE(path.contains(c.rect.center()));
    const QPointF inset(0.5, 0.5);
    // Points half a point in from each corner must fall outside, showing that every corner is cut.
    for (QPointF corner : {c.rect.topLeft() + inset, c.rect.bottomRight() - inset,
                           c.rect.topRight() + QPointF(-0.5, 0.5), c.rect.bottomLeft() + QPointF(0.5, -0.5)})
      EXPECT_FALSE(path.contains(corner));
    // Halfway along each edge the shape reaches the edge.
    for (QPointF edge : {QPointF(c.rect.center().x(), c.rect.top() + 0.1), QPointF(c.rect.left() + 0.1, c.rect.center().y())})
      EXPECT_TRUE(path.contains(edge));
  }
  // A radius clamped to half the height must give the same bounds as a true capsule.
  EXPECT_EQ(roundedShape({0, 0, 100, 20}, 30).boundingRect(), capsuleShape({0, 0, 100, 20}).boundingRect());
}

// Every symbol draws inside the box symbolSize() gives it, so layouts can
// rely on that size.
TEST(SymbolsTest, EverySymbolDrawsInsideItsBox) {
  const char* names[] = {"lock.open.fill", "chevron.right", "clock.arrow.circlepath", "doc.fill",
                         "internaldrive.fill", "square.grid.2x2.fill", "magnifyingglass", "sparkles",
                         "macwindow", "gearshape.fill"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(hasSymbol(name));
    const QSizeF box = symbolSize(name, 20);
    // Each symbol is painted 20 points high at the centre of a 60 by 60 canvas at ratio 4.
    QImage image(QSize(60, 60) * test::kRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(test::kRatio);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      paintSymbol(painter, name, {30, 30}, 20, QFont::ExtraBold, Qt::black);
    }
    const QRectF inside(QPointF(30, 30) - QPointF(box.width(), box.height()) / 2, box);
    EXPECT_FALSE(test::allColour(image, inside, Qt::transparent)) << "draws something";
    // The four strips beyond the box, from a quarter point out (one device pixel at ratio 4), must
    // be fully transparent.
    EXPECT_TRUE(test::allColour(image, {0, 0, 60, inside.top() - 0.25}, Qt::transparent));
    EXPECT_TRUE(test::allColour(image, {0, inside.bottom() + 0.25, 60, 60}, Qt::transparent));
    EXPECT_TRUE(test::allColour(image, {0, 0, inside.left() - 0.25, 60}, Qt::transparent));
    EXPECT_TRUE(test::allColour(image, {inside.right() + 0.25, 0, 60, 60}, Qt::transparent));
  }
  // A name outside the symbol set must be reported as missing.
  EXPECT_FALSE(hasSymbol("trash.fill"));
}

}  // namespace
}  // namespace tarn::room
