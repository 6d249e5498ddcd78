// Draws every component of the kit on one sheet, light and dark side by
// side, at 1× and 2×, into PNG files next to the test binary for a person to
// look at: kit-contact-sheet@1x.png and kit-contact-sheet@2x.png.

#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/full_disk_access_view.h"
#include "kit/motion.h"
#include "kit/place_row.h"
#include "kit/progress_pill.h"
#include "kit/render_testing.h"
#include "kit/round_icon.h"
#include "kit/sticker.h"
#include "kit/symbols.h"
#include "kit/tank_glyph.h"
#include "kit/text_label.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// The sheet's paper, so both appearances show their real background.
class Sheet : public QWidget {
 protected:
  // The paper colour is resolved against this widget, so light or dark follows the appearance that
  // test::prepare gives the sheet.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), tarnPaper.resolve(this)); }
};

// A tray glyph as the tray would show it, at twice its size: for the
// palette, on a dark panel and on a light one.
class TrayPreview : public QWidget {
 public:
  // The 80-by-44 size holds two 40-wide panels side by side.
  TrayPreview(double water, double floor) : water_(water), floor_(floor) { setFixedSize(80, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The glyph is drawn at twice its size times the device pixel ratio, so it stays sharp on the
    // 2× sheet.
    const QImage glyph = trayTank(water_, floor_, isDark(palette()), 2 * devicePixelRatioF());
    // Side 0 is the dark panel and side 1 the light one.
    for (int side = 0; side < 2; ++side) {
      const QRectF panel(side * 40, 0, 40, 44);
      painter.fillRect(panel, side ? QColor(0xf0f0f0) : QColor(0x1a1a1a));
      // A 32-by-36 box inset by 4 points leaves a 4-point margin on every side of the 40-by-44
      // panel: 4 + 32 + 4 = 40 and 4 + 36 + 4 = 44.
      painter.drawImage(QRectF(panel.topLeft() + QPointF(4, 4), QSizeF(32, 36)), glyph);
    }
  }

 private:
  double water_, floor_;
};

QWidget* caption(const QString& text) {
  return new TextLabel(text, roundedFont(11.5, QFont::Bold), tarnMuted);
}

// Puts a caption in the column and, below it, an empty left-aligned horizontal line, which it
// returns for the caller to fill; once added, the line belongs to the column.
QHBoxLayout* row(QVBoxLayout* column, const QString& title) {
  column->addWidget(caption(title));
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addLayout(line);
  return line;
}

QWidget* accessBanner() {
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(12, 0, 12, 0);
  line->setSpacing(10);
  line->addWidget(new SymbolLabel("lock.open.fill", 13, QFont::Bold, kInkOnSun));
  line->addWidget(new TextLabel("Allow Full Disk Access", roundedFont(13, QFont::Bold), kInkOnSun));
  line->addStretch();
  line->addWidget(new TextLabel("Grant", roundedFont(12.5, QFont::ExtraBold), kInkOnSun));
  line->addWidget(new SymbolLabel("chevron.right", 10, QFont::ExtraBold, kInkOnSun));
  // The popover's column is 272 wide; DejaVu Sans runs wider than the Mac's
  // rounded font, so the sheet gives the banner room to show its words.
  content->setFixedSize(300, 36);
  // The content becomes the face of a sun sticker with radius 12, and that sticker is the label of
  // the pressable button.
  return new PressableStyle(sticker(content, tarnSun, 12));
}

// The sheet owns every widget through Qt's parent chain. hovered and pressed only point into it,
// so the test can set their states once the sheet is laid out.
struct SheetParts {
  std::unique_ptr<Sheet> sheet;
  std::vector<QWidget*> hovered;
  std::vector<QAbstractButton*> pressed;
};

SheetParts buildSheet() {
  SheetParts parts{std::make_unique<Sheet>(), {}, {}};
  auto* columns = new QHBoxLayout(parts.sheet.get());
  columns->setContentsMargins(20, 20, 20, 20);
  columns->setSpacing(28);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  columns->addLayout(left);

  // Each tuple holds water, floor, over and moving, in the order the caption lists the cases.
  auto* tanks = row(left, "TankGlyph: room, over, scanning, empty, full");
  for (auto [water, floor, over, moving] : {std::tuple{0.55, 0.3, false, false}, {0.2, 0.3, true, false},
                                            {0.7, 0.4, false, true}, {0.0, 0.3, true, false}, {1.0, 0.6, false, false}}) {
    auto* glyph = new TankGlyph(water, floor, over, moving);
    glyph->setFixedSize(46, 56);
    tanks->addWidget(glyph);
  }

  auto* tray = row(left, "The tray's tank on dark and light panels: floor below, above, at the water; low water");
  for (auto [water, floor] : {std::pair{0.5, 0.3}, {0.5, 0.7}, {0.5, 0.5}, {0.15, 0.3}})
    tray->addWidget(new TrayPreview(water, floor));

  auto* symbols = row(left, "Symbols at 20 points, bold");
  for (const char* name : {"lock.open.fill", "chevron.right", "clock.arrow.circlepath", "doc.fill",
                           "internaldrive.fill", "square.grid.2x2.fill", "magnifyingglass", "sparkles", "macwindow",
                           "gearshape.fill"})
    symbols->addWidget(new SymbolLabel(name, 20, QFont::Bold, tarnText));

  auto* chunky = row(left, "ChunkyButton, pressed; PillStyle primary and secondary");
  auto* free = new ChunkyButton("Free 12.3 GB");
  // Two identical buttons are built so that one shows the rest state and the other, the only one
  // recorded in pressed, shows the pressed state.
  auto* pressedFree = new ChunkyButton("Free 12.3 GB");
  parts.pressed.push_back(pressedFree);
  for (QWidget* button : std::initializer_list<QWidget*>{free, pressedFree, new PillStyle("Open Settings", true),
                                                         new PillStyle("Not now", false)}) {
    // ChunkyButton takes all the width it is offered, so a fixed width keeps the four buttons
    // equal and stops them from filling the row.
    button->setFixedWidth(130);
    chunky->addWidget(button);
  }

  auto* icons = row(left, "RoundIcon at rest, hovered, pressed; RoundIconFace; ProgressPill");
  auto* restIcon = new RoundIcon("macwindow", "Open Tarn Room", nullptr);
  auto* hoverIcon = new RoundIcon("macwindow", "Open Tarn Room", nullptr);
  auto* pressedIcon = new RoundIcon("macwindow", "Open Tarn Room", nullptr);
  parts.hovered.push_back(hoverIcon);
  parts.pressed.push_back(pressedIcon);
  for (QWidget* icon : std::initializer_list<QWidget*>{restIcon, hoverIcon, pressedIcon,
                                                       new RoundIconFace("gearshape.fill")})
    icons->addWidget(icon);
  // The pairs are done and total, and include the edge case of 0 of 0.
  for (auto [done, total] : {std::pair{0, 0}, {0, 13}, {3, 13}, {13, 13}}) icons->addWidget(new ProgressPill(done, total));

  auto* stickers = row(left, "sticker: depth 3, depth 0, sun tile");
  auto* plain = new TextLabel("Card", roundedFont(13, QFont::Bold), tarnText);
  plain->setFixedSize(90, 40);
  plain->setAlignment(Qt::AlignCenter);
  stickers->addWidget(sticker(plain, tarnCard, 12));
  auto* flat = new TextLabel("No depth", roundedFont(13, QFont::Bold), tarnText);
  flat->setFixedSize(90, 40);
  flat->setAlignment(Qt::AlignCenter);
  // The fourth argument is the depth; 0 gives the flat sticker the caption names.
  stickers->addWidget(sticker(flat, tarnCard, 12, 0));
  auto* lock = new SymbolLabel("lock.open.fill", 20, QFont::Bold, kInkOnSun);
  lock->setFixedSize(44, 44);
  stickers->addWidget(sticker(lock, tarnSun, 12));
  left->addStretch();

  auto* right = new QVBoxLayout;
  right->setSpacing(14);
  columns->addLayout(right);
  right->addWidget(caption("Access banner (PressableStyle)"));
  right->addWidget(accessBanner(), 0, Qt::AlignLeft);
  right->addWidget(caption("Places card: PlaceRow, RowDivider; Agents hovered"));
  auto* rows = new QWidget;
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  struct Place {
    const char* symbol;
    DynamicColor tint;
    const char* title;
    std::optional<QString> value;
  };
  const Place places[] = {{"doc.fill", tarnSea, "Large files", "48.2 GB"},
                          {"internaldrive.fill", tarnGrape, "System Data", "31.0 GB"},
                          {"square.grid.2x2.fill", tarnCoral, "Apps", std::nullopt},
                          {"magnifyingglass", tarnSea, "Measure your Mac", std::nullopt},
                          {"sparkles", tarnKelp, "Agents", "12.9 GB"}};
  for (const Place& place : places) {
    // The list is empty before the first row, so dividers appear only between rows.
    if (list->count()) list->addWidget(new RowDivider);
    auto* placeRow = new PlaceRow(place.symbol, place.tint, place.title, place.value, "help", nullptr);
    list->addWidget(placeRow);
    // Only the Agents row is recorded, and it is the one shown hovered.
    if (QString(place.title) == "Agents") parts.hovered.push_back(placeRow);
  }
  // 272 is the popover's column width, as noted at the access banner.
  rows->setFixedWidth(272);
  Sticker* card = sticker(rows, tarnCard, 14);
  // Clipping keeps the rows inside the card's rounded face.
  card->setClipsContent(true);
  right->addWidget(card, 0, Qt::AlignLeft);
  right->addWidget(caption("FullDiskAccessView"));
  right->addWidget(new FullDiskAccessView(nullptr, nullptr), 0, Qt::AlignLeft);
  right->addStretch();
  return parts;
}

TEST(ContactSheetTest, DrawsEveryComponentLightAndDark) {
  setReduceMotion(true);
  const QDir out(QCoreApplication::applicationDirPath());
  // A fresh sheet is built for each scale and each appearance, so hover and press states always
  // start from rest.
  for (qreal ratio : {1.0, 2.0}) {
    QImage both;
    for (bool dark : {false, true}) {
      SheetParts parts = buildSheet();
      test::prepare(*parts.sheet, dark);
      for (QWidget* widget : parts.hovered) test::hover(*widget, true);
      for (QAbstractButton* button : parts.pressed) {
        button->setDown(true);
        // As in the button tests, the press only starts to spring once the button is repainted.
        button->repaint();
      }
      ASSERT_TRUE(test::settle(*parts.sheet));
      QImage half = test::render(*parts.sheet, ratio);
      // With the ratio reset to 1, drawImage copies every pixel rather than drawing the image at
      // its smaller logical size.
      half.setDevicePixelRatio(1);  // composed pixel for pixel
      if (both.isNull()) {
        // The composite is made on the first pass, twice as wide as one half: light on the left
        // and dark on the right.
        both = QImage(half.width() * 2, half.height(), QImage::Format_ARGB32_Premultiplied);
        both.fill(Qt::white);
      }
      QPainter(&both).drawImage(dark ? half.width() : 0, 0, half);
    }
    const QString path = out.filePath(QString("kit-contact-sheet@%1x.png").arg(ratio));
    ASSERT_TRUE(both.save(path)) << path.toStdString();
    // More than 10000 bytes is a rough check that the PNG holds a drawn sheet and not an almost
    // empty image.
    EXPECT_GT(QFileInfo(path).size(), 10000);
  }
}

}  // namespace
}  // namespace tarn::room
