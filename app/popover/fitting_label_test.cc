/*
 * Checks three cases at widths taken from the label's own size hint. At full width the text is
 * unscaled and uncut. At 92% it shrinks but stays at or above the 0.85 floor without cutting. At
 * 70% it hits the floor and is cut.
 */
#include "popover/fitting_label.h"

#include <gtest/gtest.h>

#include "kit/fonts.h"

namespace tarn::room {
namespace {

TEST(FittingLabelTest, ShrinksTo85PercentBeforeCutting) {
  FittingLabel label(roundedFont(12, QFont::Bold), tarnMuted, 0.85);
  label.setText("123.4 GB of room before your floor");
  const int natural = label.sizeHint().width();
  label.resize(natural, label.sizeHint().height());
  EXPECT_EQ(label.drawnScale(), 1);
  EXPECT_FALSE(label.cut());

  label.resize(natural * 0.92, label.height());
  EXPECT_GE(label.drawnScale(), 0.85);
  EXPECT_LT(label.drawnScale(), 1);
  EXPECT_FALSE(label.cut());

  label.resize(natural * 0.7, label.height());
  EXPECT_EQ(label.drawnScale(), 0.85);
  EXPECT_TRUE(label.cut());
}

}  // namespace
}  // namespace tarn::room
