/*
 * Tests for PlaceRow, RowDivider, RoundIconFace and RoundIcon. Most tests show a widget offscreen
 * with test::prepare in a light or dark palette, render it onto the card colour, and compare
 * pixels at logical positions with palette colours or blends of them. The hover tests send enter
 * and leave events, then wait with test::settle until every animation has stopped before rendering
 * again, so no frame is caught mid-ease.
 */
#include "kit/place_row.h"

#include "kit/render_testing.h"
#include "kit/round_icon.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// Rows drawn on the light card, 272 wide as in the popover. The chevron's
// box is the last 6 points before the 12-point padding; its tip is 5.1
// points into the box.
constexpr int kWidth = 272;
// Every light render is filled with this colour first, so any pixel the widget leaves untouched
// reads as exactly kCard.
const QColor kCard = tarnCard.light();

TEST(PlaceRowTest, WithoutAValueTheChevronSitsAtTheRightEdge) {
  PlaceRow withValue("doc.fill", tarnSea, "Large files", "12.3 GB", "Nothing over 100 MB", nullptr);
  PlaceRow without("magnifyingglass", tarnSea, "Measure your Mac", std::nullopt, "Large files, System Data and apps",
                   nullptr);
  // Both rows are laid out at 272 by 42 in the light appearance, so the x positions below follow
  // from kWidth alone.
  for (PlaceRow* row : {&withValue, &without}) test::prepare(*row, false, {kWidth, 42});
  EXPECT_EQ(without.height(), 42);

  // Between the title's end and the chevron only a value draws anything.
  const QRectF valueArea(kWidth - 12 - 6 - 10 - 50, 0, 50, 42);
  // valueArea runs from x 272 - 12 - 6 - 10 - 50 = 194 to 244 over the full height: the 50 points
  // ending 10 points before the chevron's box at 254. The row with a value must draw there; the
  // row without must leave it all card.
  EXPECT_FALSE(test::allColour(test::render(withValue, test::kRatio, kCard), valueArea, kCard));
  EXPECT_TRUE(test::allColour(test::render(without, test::kRatio, kCard), valueArea, kCard));

  const QImage image = test::render(without, test::kRatio, kCard);
  // tip = 272 - 12 - 6 + 5.1 = 259.1. Half a point left of it (258.6) at mid-height 21 must be
  // ink, and 1.5 points right (260.6) must still be card.
  const qreal tip = kWidth - 12 - 6 + 5.1;
  EXPECT_NE(test::pixelAt(image, tip - 0.5, 21), kCard) << "chevron tip";
  EXPECT_EQ(test::pixelAt(image, tip + 1.5, 21), kCard) << "nothing right of the chevron";
}

TEST(PlaceRowTest, HoverTintsTheRowAndSlidesTheChevron) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The card is resolved per appearance and used as the render background, so "clear" means
    // equal to this colour.
    const QColor card = tarnCard.resolve(dark);
    PlaceRow row("sparkles", tarnKelp, "Agents", "4.2 GB", "Worktrees, caches and history", nullptr);
    test::prepare(row, dark, {kWidth, 42});
    const qreal tip = kWidth - 12 - 6 + 5.1;
    const QImage rest = test::render(row, test::kRatio, card);
    // Point (4, 4) lies near the top-left corner, away from the badge and text, so it shows only
    // the row's background.
    EXPECT_EQ(test::pixelAt(rest, 4, 4), card) << "clear at rest";
    // The rectangle from x 253.1, 10 wide and 22 high from y 10, surrounds the chevron; at rest
    // none of its pixels are exactly the text colour.
    EXPECT_FALSE(test::containsColour(rest, {tip - 6, 10, 10, 22}, tarnText.resolve(dark)));

    test::hover(row, true);
    // Asserting settle ensures the next render shows the end of the hover ease, not an
    // intermediate frame.
    ASSERT_TRUE(test::settle(row));
    EXPECT_TRUE(row.hovering());
    const QImage hovered = test::render(row, test::kRatio, card);
    // The expected tint is the card blended 9 % toward sea; each channel is allowed 1 of slack for
    // rounding in the blend and the antialiased fill.
    const QColor tint = blend(card, tarnSea.resolve(dark), 0.09);
    const QColor pixel = test::pixelAt(hovered, 4, 4);
    EXPECT_NEAR(pixel.red(), tint.red(), 1);
    EXPECT_NEAR(pixel.green(), tint.green(), 1);
    EXPECT_NEAR(pixel.blue(), tint.blue(), 1);
    EXPECT_TRUE(test::containsColour(hovered, {tip - 6, 10, 10, 22}, tarnText.resolve(dark)))
        << "the chevron turns to the text colour";
    // With the chevron moved right, the point 1.5 past the resting tip no longer matches the
    // tinted background.
    EXPECT_NE(test::pixelAt(hovered, tip + 1.5, 21), test::pixelAt(hovered, 4, 4)) << "and moves 2 points right";

    test::hover(row, false);
    ASSERT_TRUE(test::settle(row));
    // After leaving and settling, the image must match the resting one pixel for pixel, so
    // hovering leaves nothing behind.
    EXPECT_EQ(test::render(row, test::kRatio, card), rest);
  }
}

TEST(PlaceRowTest, TooltipAndAccessibleTexts) {
  PlaceRow row("internaldrive.fill", tarnGrape, "System Data", "31.0 GB", "Explained part by part", nullptr);
  EXPECT_EQ(row.toolTip(), "Explained part by part");
  // The name joins title and value with a comma; the description is the help text, a full stop,
  // then "Opens <title> in Tarn Room".
  EXPECT_EQ(row.accessibleName(), "System Data, 31.0 GB");
  EXPECT_EQ(row.accessibleDescription(), "Explained part by part. Opens System Data in Tarn Room");
  // Clearing the value shortens the name to the bare title, and a new help text replaces the first
  // part of the description.
  row.setValue(std::nullopt);
  row.setHelp("1 not opened in 6 months");
  EXPECT_EQ(row.accessibleName(), "System Data");
  EXPECT_EQ(row.accessibleDescription(), "1 not opened in 6 months. Opens System Data in Tarn Room");

  // A RoundIcon's help text serves as both its tooltip and its accessible name.
  RoundIcon icon("macwindow", "Open Tarn Room", nullptr);
  EXPECT_EQ(icon.toolTip(), "Open Tarn Room");
  EXPECT_EQ(icon.accessibleName(), "Open Tarn Room");
}

TEST(RowDividerTest, IsInkAtTwelvePercent) {
  QWidget card;
  auto* layout = new QVBoxLayout(&card);
  // With zero margins the divider fills the card's full 100-point width, which the width check
  // below relies on.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* divider = new RowDivider;
  layout->addWidget(divider);
  test::prepare(card, false, {100, 2});
  const QImage image = test::render(card, test::kRatio, kCard);
  const QColor expected = blend(kCard, tarnInk.light(), 0.12);
  EXPECT_EQ(divider->width(), 100);
  // Only the red channel is compared, with a tolerance of 1 for the antialiased 12 % blend of ink
  // over card.
  EXPECT_NEAR(test::pixelAt(image, 50, 0.5).red(), expected.red(), 1);
  // y 1.8 falls in device row 7 at ratio 4, below a 1.5-point line that covers rows 0 to 5.
  EXPECT_EQ(test::pixelAt(image, 50, 1.8), kCard) << "1.5 points high";
}

// The face: card at rest, sun when hovered; its gear symbol's body is at
// (14, 10.5), its face clear of the symbol at (4, 14).
TEST(RoundIconFaceTest, HoveredIsSunWithADarkSymbolInBothAppearances) {
  struct Case {
    bool dark, hovering;
    const char* face;
    const char* symbol;
  };
  // A hovered face is sun with a dark symbol in both appearances; at rest, the face and symbol
  // colours swap between light and dark.
  const Case cases[] = {
      {false, true, "#ffffc53d", "#ff15171f"},
      {true, true, "#ffffc53d", "#ff15171f"},
      {false, false, "#ffffffff", "#ff15171f"},
      {true, false, "#ff1f2230", "#fffff8ec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dark " << c.dark << " hovering " << c.hovering);
    RoundIconFace face("gearshape.fill", c.hovering);
    test::prepare(face, c.dark);
    const QImage image = test::render(face);
    EXPECT_EQ(test::hex(test::pixelAt(image, 4, 14)), c.face);
    EXPECT_EQ(test::hex(test::pixelAt(image, 14, 10.5)), c.symbol);
    // y 29.5 is below the 28-point circle but inside its copy shifted down 2 points, so only the
    // ink shadow shows there.
    EXPECT_EQ(test::hex(test::pixelAt(image, 14, 29.5)), test::hex(tarnInk.resolve(c.dark))) << "shadow";
  }
}

TEST(RoundIconTest, HoverEasesTheFaceToSunAndBack) {
  RoundIcon icon("macwindow", "Open Tarn Room", nullptr);
  // Only the dark appearance is tried; hoverAmount must reach exactly 1 and then 0, not just come
  // close.
  test::prepare(icon, true);
  test::hover(icon, true);
  ASSERT_TRUE(test::settle(icon));
  EXPECT_EQ(icon.face()->hoverAmount(), 1);
  EXPECT_EQ(test::hex(test::pixelAt(test::render(icon), 4, 14)), "#ffffc53d");
  test::hover(icon, false);
  ASSERT_TRUE(test::settle(icon));
  EXPECT_EQ(icon.face()->hoverAmount(), 0);
}

}  // namespace
}  // namespace tarn::room
