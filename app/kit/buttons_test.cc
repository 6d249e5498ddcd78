/*
 * Renders kit widgets off-screen through the test helpers and checks single pixels, sizes and
 * geometry. The press tests call setDown() and then repaint(), because followPress in buttons.cc
 * only notices a changed down state while painting; test::settle must then succeed before an
 * offset or an image is checked. The last test builds three kinds of clickable widget and counts
 * how often one click runs its callback.
 */
#include "kit/buttons.h"

#include "kit/full_disk_access_view.h"
#include "kit/place_row.h"
#include "kit/render_testing.h"
#include "kit/round_icon.h"
#include "kit/sticker.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// Content that fills itself red, to see what the sticker draws over it.
class Swatch : public QWidget {
 public:
  explicit Swatch(QSize size) { setFixedSize(size); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

TEST(StickerTest, ShadowBandBelowAndBorderOverTheContent) {
  struct Case {
    qreal depth;
    int height;
    const char* below;  // the pixel under the face, middle of the bottom edge
  };
  // With depth 3 the sticker gains 3 points of bottom padding (40 + 3 = 43), and y 41.5 falls
  // inside that shadow band; with depth 0 the height stays 40, so there is no band and no pixel
  // below to check.
  for (const Case& c : {Case{3, 43, "#ff15171f"}, Case{0, 40, nullptr}}) {
    SCOPED_TRACE(c.depth);
    std::unique_ptr<Sticker> card(sticker(new Swatch({100, 40}), tarnCard, 12, c.depth, 2));
    test::prepare(*card, false);
    EXPECT_EQ(card->height(), c.height) << "bottom padding is the depth";
    const QImage image = test::render(*card);
    EXPECT_EQ(test::hex(test::pixelAt(image, 50, 20)), "#ffff0000") << "content";
    // x 0.5 is the centre of the leftmost pixel column, where the border is drawn on top of the
    // red content.
    EXPECT_EQ(test::hex(test::pixelAt(image, 0.5, 20)), "#ff15171f") << "border over the content";
    EXPECT_EQ(test::hex(test::pixelAt(image, 50, 39.5)), "#ff15171f") << "border along the bottom";
    if (c.below) {
      EXPECT_EQ(test::hex(test::pixelAt(image, 50, 41.5)), c.below);
    }
  }
}

TEST(StickerTest, ClippedContentStaysInsideTheFace) {
  std::unique_ptr<Sticker> card(sticker(new Swatch({100, 40}), tarnCard, 14));
  card->setClipsContent(true);
  test::prepare(*card, false);
  const QImage image = test::render(*card);
  // With clipping on, the corner pixel lies outside the face's rounded outline (radius 14), so
  // nothing is drawn there and it stays fully transparent.
  EXPECT_EQ(test::pixelAt(image, 0.5, 0.5).alpha(), 0) << "corner outside the face";
  EXPECT_EQ(test::hex(test::pixelAt(image, 50, 20)), "#ffff0000");
}

// A chunky face is 36 high above a 3-point shadow; pressed, it sinks 2
// points, so its top edge leaves y 0 to 2 and 1 point of shadow shows.
TEST(ChunkyButtonTest, PressedFaceSinksTwoPointsAndSpringsBack) {
  PillStyle button("Open Settings", /*primary=*/true);
  // 218 by 39 is a 36-point face above the 3-point shadow; minimumSizeHint reuses sizeHint's
  // height, max(36, font height) + 3, which gives 39 here.
  test::prepare(button, false, {218, 39});
  EXPECT_EQ(button.minimumSizeHint().height(), 39);
  const qreal mid = 109;
  QImage rest = test::render(button);
  EXPECT_EQ(test::hex(test::pixelAt(rest, mid, 1)), "#ff15171f") << "border at the top";
  EXPECT_EQ(test::hex(test::pixelAt(rest, mid, 3)), "#ff1d54e2") << "sea face";
  // At rest the shadow capsule spans y 3 to 39 and the face covers 0 to 36, so y 37.5 lies in the
  // visible strip of shadow.
  EXPECT_EQ(test::hex(test::pixelAt(rest, mid, 37.5)), "#ff15171f") << "shadow";

  button.setDown(true);
  // setDown() alone starts no spring: repaint() runs paintEvent at once, and followPress there
  // animates the offset toward 2.
  button.repaint();
  ASSERT_TRUE(test::settle(button));
  EXPECT_EQ(button.pressOffset(), 2);
  const QImage pressed = test::render(button);
  // The sunk face spans y 2 to 38, so the row at y 1 is left transparent.
  EXPECT_EQ(test::pixelAt(pressed, mid, 1).alpha(), 0) << "above the sunk face";
  EXPECT_EQ(test::hex(test::pixelAt(pressed, mid, 3)), "#ff15171f") << "border, 2 points lower";
  // The face now ends at y 38 and the shadow at 39, so only the row at 38.5 still shows shadow.
  EXPECT_EQ(test::hex(test::pixelAt(pressed, mid, 38.5)), "#ff15171f") << "1 point of shadow";

  button.setDown(false);
  button.repaint();
  ASSERT_TRUE(test::settle(button));
  // Springing back to 0 must give the rest image again, pixel for pixel.
  EXPECT_EQ(test::render(button), rest);
}

TEST(ChunkyButtonTest, SchemesPaintTheirFaceAndLabel) {
  struct Case {
    const char* what;
    std::function<ChunkyButton*()> make;
    bool dark;
    const char* face;
    const char* label;
  };
  const Case cases[] = {
      {"default chunky", [] { return new ChunkyButton("Free 12.3 GB"); }, false, "#ff1d54e2", "#ffffffff"},
      {"primary pill", [] { return new PillStyle("Go", true); }, true, "#ff4c7bff", "#ffffffff"},
      {"secondary pill", [] { return new PillStyle("Not now", false); }, false, "#ffffffff", "#ff15171f"},
      {"secondary pill, dark", [] { return new PillStyle("Not now", false); }, true, "#ff1f2230", "#fffff8ec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ChunkyButton> button(c.make());
    test::prepare(*button, c.dark, {160, 39});
    const QImage image = test::render(*button);
    // y 4 is inside the face, below its 2-point border stroke.
    EXPECT_EQ(test::hex(test::pixelAt(image, 80, 4)), c.face);
    // The label's glyphs fall wherever the font puts them, so the test searches a region for the
    // colour instead of reading a single pixel.
    EXPECT_TRUE(test::containsColour(image, {20, 8, 120, 20}, QColor(c.label))) << "label colour";
  }
}

TEST(PressableStyleTest, MovesItsLabelDownWhilePressed) {
  RoundIcon icon("macwindow", "Open Tarn Room", nullptr);
  test::prepare(icon, false);
  EXPECT_EQ(icon.size(), QSize(28, 30));
  icon.setDown(true);
  icon.repaint();
  ASSERT_TRUE(test::settle(icon));
  // The settled offset of 2 moves the face down by 2 points; its width and height do not change.
  EXPECT_EQ(icon.face()->geometry(), QRect(0, 2, 28, 30)) << "the face and its shadow move as one";
  icon.setDown(false);
  icon.repaint();
  ASSERT_TRUE(test::settle(icon));
  EXPECT_EQ(icon.face()->y(), 0);
}

TEST(ClickTest, EachClickRunsTheActionOnce) {
  int runs = 0;
  // Each maker hands the same counter to its widget, and runs is reset before each widget is
  // clicked.
  auto count = [&runs] { ++runs; };
  const std::function<QWidget*()> makers[] = {
      [&] { return new PlaceRow("doc.fill", tarnSea, "Large files", "12.3 GB", "2 not opened in 6 months", count); },
      [&] { return new RoundIcon("macwindow", "Open Tarn Room", count); },
      [&] {
        auto* button = new ChunkyButton("Free 1 GB");
        onClick(button, count);
        return button;
      },
  };
  for (const auto& make : makers) {
    runs = 0;
    std::unique_ptr<QWidget> widget(make());
    // The width is at least 100 points so that even a widget with a narrow size hint has a face
    // wide enough to click.
    test::prepare(*widget, false, widget->sizeHint().expandedTo({100, 0}));
    test::click(*widget);
    // The class name in the failure message shows which of the three widgets ran its action the
    // wrong number of times.
    EXPECT_EQ(runs, 1) << widget->metaObject()->className();
  }
}

}  // namespace
}  // namespace tarn::room
