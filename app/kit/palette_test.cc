/*
 * The tests check every named colour's light and dark value and show that the top byte is ignored.
 * They pin the lightness threshold of isDark. A child label must repaint in the dark value once
 * its window's palette turns dark.
 */
#include "kit/palette.h"

#include "kit/render_testing.h"
#include "kit/text_label.h"
#include "kit/fonts.h"

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(PaletteTest, EveryColourHasItsLightAndDarkValue) {
  struct Case {
    const char* name;
    DynamicColor colour;
    const char* light;
    const char* dark;
  };
  const Case cases[] = {
      {"tarnInk", tarnInk, "#15171f", "#07080c"},     {"tarnText", tarnText, "#15171f", "#fff8ec"},
      {"tarnPaper", tarnPaper, "#fff8ec", "#15171f"}, {"tarnCard", tarnCard, "#ffffff", "#1f2230"},
      {"tarnMuted", tarnMuted, "#6e6a73", "#a9a6b2"}, {"tarnSea", tarnSea, "#1d54e2", "#4c7bff"},
      {"tarnFoam", tarnFoam, "#8daeff", "#2f4fa8"},   {"tarnSun", tarnSun, "#ffc53d", "#ffc53d"},
      {"tarnCoral", tarnCoral, "#ff6a55", "#ff7a66"}, {"tarnKelp", tarnKelp, "#22c38e", "#2fd69d"},
      {"tarnGrape", tarnGrape, "#8e6cff", "#a086ff"}, {"tarnSky", tarnSky, "#4cc3ff", "#5ccbff"},
      {"kInkOnSun", kInkOnSun, "#15171f", "#15171f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resolves through appearancePalette, so each case also checks that the palette's window
    // colour makes isDark agree.
    EXPECT_EQ(c.colour.resolve(appearancePalette(false)).name(), c.light);
    EXPECT_EQ(c.colour.resolve(appearancePalette(true)).name(), c.dark);
    // Opaque in both appearances because the constructor masks the top byte and light() and dark()
    // add full alpha.
    EXPECT_EQ(c.colour.light().alpha(), 255);
    EXPECT_EQ(c.colour.dark().alpha(), 255);
  }
}

TEST(PaletteTest, TheTopByteIsIgnored) {
  // The top bytes 0xFF and 0xAB are dropped, so the dark value of the second case is plain black.
  EXPECT_EQ(DynamicColor(0xFF1D54E2, 0xAB000000).light(), DynamicColor(0x1D54E2, 0).light());
  EXPECT_EQ(DynamicColor(0xFF1D54E2, 0xAB000000).dark(), QColor(Qt::black));
  EXPECT_EQ(DynamicColor(0xFFFFFF, 0).light(), QColor(Qt::white));
  // White's red channel reads exactly 1.0, so comparisons against white hold without rounding.
  EXPECT_EQ(QColor(Qt::white).redF(), 1.0);
}

TEST(PaletteTest, DarkIsADarkWindowColour) {
  QPalette palette;
  // The cases straddle the threshold: lightness 128 is light and 127 is dark.
  for (auto [window, dark] : {std::pair{"#ffffff", false}, {"#ececec", false}, {"#808080", false},
                              {"#7f7f7f", true}, {"#353535", true}, {"#000000", true}}) {
    palette.setColor(QPalette::Window, QColor(window));
    EXPECT_EQ(isDark(palette), dark) << window;
  }
}

// A widget resolves against its own palette, which follows its window's: a
// window switching to dark redraws its children in the dark values.
TEST(PaletteTest, ChildrenFollowTheirWindowsAppearance) {
  QWidget window;
  // The label is drawn in tarnText, so its pixels show which appearance it resolved against.
  auto* label = new TextLabel("Hello", roundedFont(40, QFont::Bold), tarnText, false, &window);
  label->setGeometry(0, 0, 200, 60);
  test::prepare(window, /*dark=*/false, {200, 60});
  EXPECT_TRUE(test::containsColour(test::render(window), label->geometry(), tarnText.light()));

  // A palette set on the window reaches the child, and processing events delivers the change
  // before the next render.
  window.setPalette(appearancePalette(true));
  QApplication::processEvents();
  const QImage dark = test::render(window);
  EXPECT_TRUE(test::containsColour(dark, label->geometry(), tarnText.dark()));
  // After the switch no light-value pixels may remain inside the label.
  EXPECT_FALSE(test::containsColour(dark, label->geometry(), tarnText.light()));
}

}  // namespace
}  // namespace tarn::room
