// Draws the popover in its main states, light above dark, into PNG files
// next to the test binary for a person to look at: popover-states@1x.png
// and popover-states@2x.png.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "kit/fonts.h"
#include "kit/render_testing.h"
#include "popover/hero.h"
#include "popover/popover_testing.h"

namespace tarn::room {
namespace {

using testing::agent;
using testing::kGB;
using testing::report;

// Builds a sheet of popover screenshots for a person to check. Each fixture method below sets the
// engine state for one popover state through state_. The test enters every state twice, once light
// and once dark, and renders it at 1x and 2x. It then lays the shots out in columns under
// captions, light above dark. scanning, overTheFloor and accessBanner each start from full() and
// change one thing, so they show that change over a filled popover.
class PopoverScreenshotTest : public testing::PopoverTest {
 protected:
  void noReportNoStorage() {
    state_->report(std::nullopt).storage(std::nullopt).measuredAt(std::nullopt).scanning(false);
    state_->fullDiskAccess(true).free(80 * kGB).floor(60 * kGB);
  }
  void full() {
    StorageSummary storage = testing::emptyStorage();
    storage.largeCount = 4, storage.largeStaleCount = 2, storage.largeTotal = 48'200'000'000;
    storage.systemTotal = 31 * kGB, storage.systemActionable = 3'240'000'000;
    storage.appsTotal = 22'700'000'000, storage.unusedApps = 3;
    state_->report(report(12'300'000'000, 1, {agent("Claude Code", 9'100'000'000, true), agent("Codex", 3'800'000'000, false)}));
    state_->storage(storage).measuredAt(QDateTime::currentDateTimeUtc().addSecs(-25 * 60)).scanning(false);
    // Plenty of free space against a 60 * kGB floor, so this state sits well above the floor.
    state_->fullDiskAccess(true).free(123'456'789'012).floor(60 * kGB);
  }
  void scanning() {
    full();
    // Adds scan progress on top of full()'s results, so the sheet shows progress over a filled
    // popover rather than an empty one.
    state_->progress(3, 13, "Go caches").scanning(true);
  }
  void overTheFloor() {
    full();
    // 57'500'000'000 bytes free is just under full()'s 60 * kGB floor.
    state_->free(57'500'000'000);
  }
  void accessBanner() {
    full();
    state_->fullDiskAccess(false);  // Linux always has access: forced
  }
};

TEST_F(PopoverScreenshotTest, MainStatesLightAndDark) {
  const std::pair<const char*, std::function<void()>> states[] = {
      {"No report, no storage", [this] { noReportNoStorage(); }},
      {"Full", [this] { full(); }},
      {"Scanning", [this] { scanning(); }},
      {"Over the floor", [this] { overTheFloor(); }},
      {"Access banner", [this] { accessBanner(); }},
  };
  PopoverView& popover = view();
  constexpr int kCaption = 24, kGap = 16;
  const QDir out(QCoreApplication::applicationDirPath());
  for (qreal ratio : {1.0, 2.0}) {
    // One pair per state, indexed by the bool dark: [0] is light, [1] is dark.
    std::vector<std::array<QImage, 2>> shots;
    // The height of the tallest shot across every state and both themes at this ratio. Both rows
    // use it as their stride, so each light shot lines up with its dark one.
    int tallest = 0;
    for (const auto& [name, enter] : states) {
      std::array<QImage, 2> pair;
      for (bool dark : {false, true}) {
        // The state is entered again before each theme, so both shots start from the same engine
        // state.
        enter();
        test::prepare(popover, dark);
        ASSERT_TRUE(test::settle(popover));
        pair[dark] = test::render(popover, ratio);
        tallest = std::max(tallest, popover.height());
      }
      // Every state fits the column: nothing wider than 300 points.
      EXPECT_EQ(popover.width(), 300) << name;
      shots.push_back(pair);
    }
    const int columnWidth = 300 + kGap;
    // Sized in points and then scaled to pixels. With five states the width is 16 + 316 * 5 = 1596
    // points, or 3192 pixels at 2x. The height is 24 + 2 * (tallest + 16) points.
    QImage sheet(QSize(kGap + columnWidth * int(shots.size()), kCaption + 2 * (tallest + kGap)) * ratio,
                 QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter below works in points while the image holds device pixels.
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(QColor(0xD8D8D8));
    QPainter painter(&sheet);
    painter.setFont(roundedFont(12, QFont::Bold));
    for (size_t i = 0; i < shots.size(); ++i) {
      const int x = kGap + columnWidth * int(i);
      // states[i] names shots[i] because shots was filled in the same order as states.
      painter.drawText(QRect(x, 0, 300, kCaption), Qt::AlignLeft | Qt::AlignVCenter, states[i].first);
      // The dark row starts one stride lower, at y = 24 + tallest + 16.
      for (int dark = 0; dark < 2; ++dark) painter.drawImage(QPoint(x, kCaption + dark * (tallest + kGap)), shots[i][dark]);
    }
    // The painter must end before save() so the file holds all the drawing.
    painter.end();
    const QString path = out.filePath(QString("popover-states@%1x.png").arg(ratio));
    ASSERT_TRUE(sheet.save(path)) << path.toStdString();
    // A check that the saved sheet is not a nearly empty image.
    EXPECT_GT(QFileInfo(path).size(), 10000);
  }
}

}  // namespace
}  // namespace tarn::room
