// Screenshots of the whole virtual screen with a real tray host: the tray
// icon with the popover open under it, light and dark, written next to the
// test binary for a person to look at (shell-tray-popover-light.png and
// shell-tray-popover-dark.png).

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include "kit/palette.h"
#include "shell/shell_testing.h"

namespace tarn::room {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

class ShellScreenshotTest : public testing::ShellTest {};

TEST_F(ShellScreenshotTest, TrayWithThePopover) {
  QProcess tray;
  tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                        "--SetDockType", "true", "--transparent", "false"});
  ASSERT_TRUE(tray.waitForStarted(60'000));
  ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 60s));
  setSetting(AppDelegate::kWelcomed, true);
  const QPalette saved = QApplication::palette();

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QApplication::setPalette(appearancePalette(dark));
    ShellOptions made = options();
    made.trayAvailable.reset();
    AppDelegate& app = launch(std::move(made));
    ASSERT_NE(app.item(), nullptr);
    // Embedded in the tray (before that the icon's window sits at 0,0).
    ASSERT_TRUE(waitFor([&] { return app.item()->geometry().x() > 0; }, 60s));
    app.toggle();
    ASSERT_TRUE(waitFor([&] { return app.popover()->isVisible(); }));
    // Beside the icon, never over it.
    EXPECT_FALSE(app.popover()->frameGeometry().intersects(app.item()->geometry()));
    ASSERT_TRUE(waitFor([&] { return app.popover()->windowHandle()->isExposed(); }));
    testing::runTimersStartedBefore(500ms);  // a few frames painted
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(shot.save(QStringLiteral("shell-tray-popover-%1.png").arg(dark ? "dark" : "light")));
    app.toggle();
    delegate_.reset();
  }

  QApplication::setPalette(saved);
  tray.terminate();
  EXPECT_TRUE(tray.waitForFinished(60'000));
}

}  // namespace
}  // namespace tarn::room
