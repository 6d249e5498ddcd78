#include "kit/progress_pill.h"

#include "kit/render_testing.h"

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// The bar is 54 by 10, centred vertically; its fill is sea from x 0 to the
// fill width, and its 1.5-point border covers the track's ends.
TEST(ProgressPillTest, FillWidthCountAndLabel) {
  struct Case {
    int64_t done, total;
    qreal fill;
    const char* count;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, 8.1, "Updating", "Updating"},          // 15 % stub before the total is known
      {0, 13, 8, "0 of 13", "Updating, 0 of 13"},   // the 8-point dot
      {3, 13, 54.0 * 3 / 13, "3 of 13", "Updating, 3 of 13"},
      {13, 13, 54, "13 of 13", "Updating, 13 of 13"},
  };
  const QColor sea = tarnSea.light(), card = tarnCard.light();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ProgressPill pill(c.done, c.total);
    test::prepare(pill, false);
    EXPECT_EQ(pill.countText(), c.count);
    EXPECT_EQ(pill.accessibleName(), c.label);
    const QImage image = test::render(pill);
    const qreal mid = pill.height() / 2.0;
    EXPECT_EQ(test::pixelAt(image, std::min(c.fill, 52.0) - 0.5, mid), sea);
    if (c.fill < 52) {
      EXPECT_EQ(test::pixelAt(image, c.fill + 0.3, mid), card);
    }
    EXPECT_TRUE(test::containsColour(image, {61, 0, qreal(pill.width() - 61), qreal(pill.height())},
                                     tarnMuted.light()))
        << "the count in the muted colour";
  }
}

TEST(ProgressPillTest, ANewDoneSpringsTheBarToItsPlace) {
  ProgressPill pill(0, 13);
  test::prepare(pill, false);
  pill.setProgress(13, 13);
  EXPECT_EQ(pill.countText(), "13 of 13");
  ASSERT_TRUE(test::settle(pill));
  EXPECT_EQ(test::pixelAt(test::render(pill), 51, pill.height() / 2.0), tarnSea.light());
}

}  // namespace
}  // namespace tarn::room
