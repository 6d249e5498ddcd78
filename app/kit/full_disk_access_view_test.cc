/*
 * Checks the panel through the render-testing helpers. The geometry tests check padding, the
 * button row and widths. Rendered colours are checked in light and dark. A longer explanation must
 * grow the panel without cutting it. Each button must run only its own callback. Null callbacks
 * stand in where clicks are not tested.
 */
#include "kit/full_disk_access_view.h"

#include "kit/buttons.h"
#include "kit/render_testing.h"
#include "kit/text_label.h"

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(FullDiskAccessViewTest, ButtonsShareTheRowNotNowFirst) {
  FullDiskAccessView view(nullptr, nullptr);
  test::prepare(view, false);
  EXPECT_EQ(view.width(), 400);
  // The button row starts at the left padding.
  EXPECT_EQ(view.notNowButton()->geometry().x(), 26);
  EXPECT_EQ(view.notNowButton()->width(), 120);
  // 156 is 26 padding + 120 fixed width of "Not now" + 10 row spacing.
  EXPECT_EQ(view.openSettingsButton()->geometry().x(), 26 + 120 + 10);
  // The rest of the content width: 348 − 120 − 10 = 218.
  EXPECT_EQ(view.openSettingsButton()->width(), 218);
  EXPECT_EQ(view.notNowButton()->y(), view.openSettingsButton()->y());
  EXPECT_EQ(view.title()->x(), 26);
  // 400 − 2 × 26 padding: the explanation spans the full content width.
  EXPECT_EQ(view.explanation()->width(), 348);
  // bottom() is the last pixel row inside the button, so height − bottom − 1 counts the rows below
  // it, which must equal the bottom padding.
  EXPECT_EQ(view.height() - view.notNowButton()->geometry().bottom() - 1, 26) << "padding below the buttons";
}

// The tile is 44 square at (26, 26); (48, 30) is its face clear of the lock,
// (42.5, 56.5) the lock's body.
TEST(FullDiskAccessViewTest, ColoursInBothAppearances) {
  struct Case {
    bool dark;
    const char* paper;
    const char* title;
    const char* body;
  };
  // Each case lists the paper, title and muted values of one appearance; paper and title swap
  // between light and dark, as tarnPaper and tarnText do.
  for (const Case& c : {Case{false, "#fff8ec", "#15171f", "#6e6a73"}, Case{true, "#15171f", "#fff8ec", "#a9a6b2"}}) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    FullDiskAccessView view(nullptr, nullptr);
    test::prepare(view, c.dark);
    const QImage image = test::render(view);
    // (5, 5) lies inside the padding, where only the background is painted.
    EXPECT_EQ(test::pixelAt(image, 5, 5).name(), c.paper);
    EXPECT_TRUE(test::containsColour(image, view.title()->geometry(), QColor(c.title)));
    EXPECT_TRUE(test::containsColour(image, view.explanation()->geometry(), QColor(c.body)));
    // The tile colour is the same in both appearances because tarnSun has one value for both.
    EXPECT_EQ(test::pixelAt(image, 48, 30).name(), "#ffc53d") << "the tile stays sun";
    EXPECT_EQ(test::pixelAt(image, 42.5, 56.5).name(), "#15171f") << "with a dark lock";
  }
}

TEST(FullDiskAccessViewTest, ALongerTextGrowsThePanel) {
  FullDiskAccessView view(nullptr, nullptr);
  test::prepare(view, false);
  const int before = view.height();
  TextLabel* text = view.explanation();
  EXPECT_GE(text->height(), text->heightForWidth(348)) << "the explanation is not cut";
  // Four copies of the explanation force several more wrapped lines.
  text->setText(text->text().repeated(4));
  // Posted events deliver the LayoutRequest that drives fitHeight; processing then applies the new
  // geometry.
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  // Several extra lines must add more than 40 points.
  EXPECT_GT(view.height(), before + 40);
  EXPECT_GE(text->height(), text->heightForWidth(348));
  // The panel keeps its bottom padding after growing, so the buttons move down with the text.
  EXPECT_EQ(view.height() - view.notNowButton()->geometry().bottom() - 1, 26);
}

// Each click must run its own counter's callback exactly once and leave the other untouched.
TEST(FullDiskAccessViewTest, EachButtonRunsItsCallbackOnce) {
  int opened = 0, later = 0;
  FullDiskAccessView view([&] { ++opened; }, [&] { ++later; });
  test::prepare(view, false);
  test::click(*view.openSettingsButton());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(later, 0);
  test::click(*view.notNowButton());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace tarn::room
