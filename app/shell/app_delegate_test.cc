/*
 * Drives AppDelegate end to end through the ShellTest fixture. launch() builds a delegate from
 * test options. fake_ records and controls the engine's child processes by command name through
 * runs, hold and release. space_ and access_ set what the engine measures, and settings are read
 * and written through the fixture's helpers. Each test checks one promise of the delegate: the
 * launch order, the first-run dashboard and its welcomed flag, the notice for a refused dashboard,
 * the tray title and tooltip, the one-time access prompt, toggle's refresh and staleness scan, the
 * guard against a press on the icon, the popover's actions, shutdown of child processes, and the
 * window used without a tray.
 */
#include "shell/app_delegate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>

#include "kit/buttons.h"
#include "kit/round_icon.h"
#include "kit/full_disk_access_view.h"
#include "popover/app_menu.h"
#include "popover/popover_view.h"
#include "shell/dashboard_link.h"
#include "shell/shell_testing.h"
#include "testing/page_server.h"

namespace tarn::room {
namespace {

using namespace std::chrono_literals;
using testing::kGB;
using testing::waitFor;

class AppDelegateTest : public testing::ShellTest {};

TEST_F(AppDelegateTest, LaunchKeepsItsOrder) {
  AppDelegate& app = launch();
  // This must match the step() calls in launch(), in order; adding a step there means adding it
  // here.
  EXPECT_EQ(steps_, QStringList({"item", "popover", "onChange", "start", "updateItem", "updates", "menu",
                                 "onRescan", "becomeActive", "firstRun", "fullDiskAccess"}));
  ASSERT_NE(app.item(), nullptr);
  EXPECT_FALSE(app.item()->icon().isNull());
  ASSERT_NE(app.popover(), nullptr);
  EXPECT_TRUE(app.popover()->isPopup());
  EXPECT_FALSE(app.popover()->isVisible());
  EXPECT_NE(AppMenu::menuBar(), nullptr);
  // The engine started: no report yet, so it scans.
  EXPECT_TRUE(waitFor([&] { return fake_.runs("status").size() == 1; }));
  // Waits for the launch scan to end, so the rescan below is the only running status child.
  ASSERT_TRUE(launchScanEnded());
  // The menu's Rescan scans through this app's engine.
  AppMenuTarget::shared().rescan();
  EXPECT_EQ(testing::runningChildren(app.engine(), "status"), 1);
}

TEST_F(AppDelegateTest, FirstRunOpensTheOverviewOnceAndASecondLaunchOpensNothing) {
  testing::PageServer pages;
  pages.page("/", "<!doctype html><title>Tarn Room</title><p>overview");
  // Points the dashboard's process at the local page server.
  fake_.uiPort(pages.port());
  ASSERT_FALSE(setting(AppDelegate::kWelcomed));

  // kWelcomed is unset, so this launch opens the overview.
  AppDelegate& first = launch();
  ASSERT_TRUE(first.hasDashboard());
  // Welcomed once the dashboard's window showed, in its own process.
  EXPECT_FALSE(setting(AppDelegate::kWelcomed));
  // The long wait allows for a slow start of the web view in its own process.
  ASSERT_TRUE(waitFor([&] { return first.dashboard().isVisible(); }, 120s));
  EXPECT_TRUE(setting(AppDelegate::kWelcomed));
  ASSERT_TRUE(waitFor([&] { return pages.requests().contains("/"); }, 120s));
  EXPECT_EQ(fake_.runs("ui").size(), 1u);

  // The same settings now hold kWelcomed, so no dashboard link is made and every top-level window
  // stays hidden.
  AppDelegate& second = launch();
  EXPECT_FALSE(second.hasDashboard());
  for (QWidget* window : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
  }
  EXPECT_EQ(fake_.runs("ui").size(), 1u);
}

// Where the web view would refuse to run (root with its sandbox on), the
// app stays up and says why, with the way to the dashboard; the first run
// counts as welcomed only once the dashboard really showed.
TEST_F(AppDelegateTest, ADashboardThatCannotOpenIsSaidAndTheFirstRunWaitsForIt) {
  ShellOptions made = options();
  const QString why = QStringLiteral("refused here; run \u201ctarn ui\u201d in a terminal");
  // Replaces webViewRefusal(), so the refusal path runs without needing a root process.
  made.webViewRefusal = [why] { return std::optional<QString>(why); };
  ::testing::internal::CaptureStderr();
  AppDelegate& app = launch(std::move(made));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // showNotice writes the reason to stderr, with the way to the dashboard in it.
  EXPECT_NE(said.find("tarn ui"), std::string::npos) << said;
  EXPECT_FALSE(setting(AppDelegate::kWelcomed));
  EXPECT_FALSE(app.hasDashboard());
  ASSERT_NE(app.notice(), nullptr);
  EXPECT_TRUE(app.notice()->isVisible());
  EXPECT_TRUE(static_cast<QMessageBox*>(app.notice())->informativeText() == why);

  // From the popover: the same notice, once.
  QPointer<QWidget> notice = app.notice();
  // toggle() shows the popover so its button can be clicked. The action refuses again, and the
  // open notice is reused.
  app.toggle();
  app.popover()->view()->dashboardButton()->click();
  EXPECT_EQ(app.notice(), notice.data());
  EXPECT_FALSE(app.hasDashboard());
  EXPECT_TRUE(fake_.runs("ui").empty());
  // Closing deletes the notice, because of WA_DeleteOnClose.
  app.notice()->close();
}

TEST_F(AppDelegateTest, ItemShowsTheFreeSpaceAndTheFloor) {
  // 59'600'000'000 free gives a title rounded to " 60 GB", while the tooltip keeps one decimal.
  space_ = DiskSpace{59'600'000'000, 500 * kGB};
  AppDelegate& app = launch();
  EXPECT_EQ(app.title(), " 60 GB");
  EXPECT_EQ(app.item()->toolTip(), "Tarn Room: 59.6 GB free, floor 60 GB");
  // An unchanged refresh draws no new icon.
  const qint64 icon = app.item()->icon().cacheKey();
  app.engine().refreshFree();
  EXPECT_EQ(app.item()->icon().cacheKey(), icon);

  // Each free-space refresh redraws it.
  testing::writeFile(configFile(), R"({"floor_gb": 25})");
  space_ = DiskSpace{123'456'789'012, 500 * kGB};
  app.engine().readFloor();
  // readFloor picks up the new floor of 25. refreshFree then reaches updateItem through the
  // engine's onChange.
  app.engine().refreshFree();
  EXPECT_EQ(app.title(), " 123 GB");
  EXPECT_EQ(app.item()->toolTip(), "Tarn Room: 123.5 GB free, floor 25 GB");
  EXPECT_NE(app.item()->icon().cacheKey(), icon);
}

TEST_F(AppDelegateTest, NothingMeasuredShowsZero) {
  // No disk measurement reads as zero in both the title and the tooltip.
  space_ = std::nullopt;
  AppDelegate& app = launch();
  EXPECT_EQ(app.title(), " 0 GB");
  EXPECT_EQ(app.item()->toolTip(), "Tarn Room: 0 GB free, floor 60 GB");
}

TEST_F(AppDelegateTest, FullDiskAccessPrompt) {
  struct Case {
    const char* name;
    bool access;
    bool welcomed;  // false: the dashboard opens too (in its own process)
  };
  const Case cases[] = {{"while the dashboard shows", false, false},
                        {"alone", false, true},
                        {"access granted", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so a flag left by the previous case cannot suppress the prompt.
    QSettings().clear();
    setSetting(AppDelegate::kWelcomed, c.welcomed);
    access_ = c.access;
    QElapsedTimer clock;
    clock.start();
    AppDelegate& app = launch();
    // The prompt waits for accessPromptDelay, so nothing shows right after launch.
    EXPECT_EQ(app.accessSheet(), nullptr);
    // The flag is saved at launch, before the prompt shows.
    EXPECT_EQ(setting(AppDelegate::kAskedFullDiskAccess), !c.access);
    if (c.access) {
      // With access, no prompt was scheduled, so even after waiting there is no sheet and the flag
      // stays unset.
      testing::runTimersStartedBefore(1500ms);
      EXPECT_EQ(app.accessSheet(), nullptr);
      EXPECT_FALSE(setting(AppDelegate::kAskedFullDiskAccess));
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return app.accessSheet() != nullptr; }));
    // 790 rather than 800 leaves room for timer rounding around the 800 ms default.
    EXPECT_GE(clock.elapsed(), 790);
    QDialog* sheet = app.accessSheet();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_NE(sheet->findChild<FullDiskAccessView*>(), nullptr);
    // The dashboard's window is another process's: the prompt is a window
    // of its own, centred.
    EXPECT_EQ(sheet->parentWidget(), nullptr);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centred to within 4 pixels, measured as Manhattan distance.
    EXPECT_LE((sheet->frameGeometry().center() - centre).manhattanLength(), 4);
    // Either button puts it away.
    QPointer<QDialog> shown = sheet;
    // The later callback dismisses the sheet, so accessSheet() is null at once.
    sheet->findChild<FullDiskAccessView*>()->notNowButton()->click();
    EXPECT_EQ(app.accessSheet(), nullptr);
    // The sheet may already be deleted or only hidden.
    EXPECT_TRUE(waitFor([&] { return shown.isNull() || !shown->isVisible(); }));

    // Asked once per installation: the next launch does not ask again.
    AppDelegate& again = launch();
    testing::runTimersStartedBefore(1500ms);
    EXPECT_EQ(again.accessSheet(), nullptr);
  }
}

TEST_F(AppDelegateTest, ToggleOpensAndCloses) {
  setSetting(AppDelegate::kWelcomed, true);
  AppDelegate& app = launch();
  ASSERT_TRUE(launchScanEnded());
  // A report with a 60 GB floor, measured now, so toggle() starts no staleness scan.
  EngineStateForTesting state(app.engine());
  Report shown;
  shown.floor = 60 * kGB;
  state.report(shown).measuredAt(now_);
  // Held, so any scan child stays running and runningChildren can count it.
  fake_.hold("status");

  // Opening refreshes floor, free space, storage and access, not the report.
  testing::writeFile(configFile(), R"({"floor_gb": 25})");
  // The report is rewritten on disk; toggle() must not reread it, so its floor stays 60 GB.
  testing::writeFile(statePath("report.json"), R"({"free":1,"capacity":2,"floor":3,"version":"reread"})");
  space_ = DiskSpace{70 * kGB, 500 * kGB};
  app.toggle();
  EXPECT_TRUE(app.popover()->isVisible());
  EXPECT_EQ(app.engine().floor(), 25 * kGB);
  EXPECT_EQ(app.engine().free(), 70 * kGB);
  ASSERT_TRUE(app.engine().report());
  EXPECT_EQ(app.engine().report()->floor, 60 * kGB);

  // Closing refreshes nothing.
  testing::writeFile(configFile(), R"({"floor_gb": 30})");
  space_ = DiskSpace{71 * kGB, 500 * kGB};
  app.toggle();
  EXPECT_FALSE(app.popover()->isVisible());
  EXPECT_EQ(app.engine().floor(), 25 * kGB);
  EXPECT_EQ(app.engine().free(), 70 * kGB);
  EXPECT_EQ(testing::runningChildren(app.engine(), "status"), 0);
}

TEST_F(AppDelegateTest, OpeningScansOnlyAfterTenMinutes) {
  setSetting(AppDelegate::kWelcomed, true);
  AppDelegate& app = launch();
  ASSERT_TRUE(launchScanEnded());
  fake_.hold("status");
  struct Case {
    const char* name;
    std::optional<qint64> age;  // seconds since the last measurement
    int scans;
  };
  // Exactly 10 minutes does not scan, because toggle() compares strictly; never measured does not
  // scan either.
  const Case cases[] = {{"11 minutes", 11 * 60, 1},
                        {"9 minutes", 9 * 60, 0},
                        {"exactly 10 minutes", 10 * 60, 0},
                        {"never measured", std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QDateTime> measured;
    if (c.age) measured = now_.addSecs(-*c.age);
    EngineStateForTesting(app.engine()).measuredAt(measured);
    app.toggle();
    EXPECT_TRUE(app.popover()->isVisible());
    EXPECT_EQ(testing::runningChildren(app.engine(), "status"), c.scans);
    // Close the popover, let a held scan finish, and hold again, so each case starts with no
    // status child running.
    app.toggle();
    fake_.release("status");
    ASSERT_TRUE(waitFor([&] { return !app.engine().scanning(); }));
    fake_.hold("status");
  }
}

TEST_F(AppDelegateTest, ThePressOnTheIconThatClosesThePopoverDoesNotReopenIt) {
  setSetting(AppDelegate::kWelcomed, true);
  AppDelegate& app = launch();
  app.toggle();
  ASSERT_TRUE(app.popover()->isVisible());
  // The popup closed by the press; the click's activation follows it.
  app.popover()->close();
  // Emitted by hand, as PopoverWindow does when a press on the icon closes it.
  emit app.popover()->closedOnIcon();
  // Within the 500 ms window, this activation is swallowed.
  app.toggle();
  EXPECT_FALSE(app.popover()->isVisible());
  // The next click opens it.
  app.toggle();
  EXPECT_TRUE(app.popover()->isVisible());
}

TEST_F(AppDelegateTest, APressOnTheIconClosesThePopupWithoutPassingItOn) {
  setSetting(AppDelegate::kWelcomed, true);
  AppDelegate& app = launch();
  PopoverWindow& popup = *app.popover();
  const QRect icon(600, 0, 22, 22);
  struct Case {
    const char* name;
    QPoint at;  // global
    bool onIcon;
  };
  const Case cases[] = {{"on the icon", QPoint(610, 10), true}, {"elsewhere", QPoint(100, 600), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    popup.showBeside(icon);
    ASSERT_TRUE(waitFor([&] { return popup.isVisible(); }));
    // Placed beside the icon, never over it.
    EXPECT_FALSE(popup.geometry().intersects(icon));
    int closedOnIcon = 0;
    auto connection = QObject::connect(&popup, &PopoverWindow::closedOnIcon, [&] { ++closedOnIcon; });
    QMouseEvent press(QEvent::MouseButtonPress, popup.mapFromGlobal(c.at), c.at, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&popup, &press);
    QObject::disconnect(connection);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closedOnIcon, c.onIcon ? 1 : 0);
    // WA_NoMouseReplay is set only for a press on the icon, so Qt does not replay that press to
    // the tray once the popup closes.
    EXPECT_EQ(popup.testAttribute(Qt::WA_NoMouseReplay), c.onIcon);
  }
}

TEST_F(AppDelegateTest, PopoverActions) {
  setSetting(AppDelegate::kWelcomed, true);
  testing::PageServer pages;
  pages.page("/", "<!doctype html><title>Tarn Room</title>");
  fake_.uiPort(pages.port());
  AppDelegate& app = launch();
  app.toggle();
  ASSERT_TRUE(app.popover()->isVisible());
  // A row opens the dashboard at its page and closes the popover.
  app.popover()->view()->dashboardButton()->click();
  EXPECT_FALSE(app.popover()->isVisible());
  ASSERT_TRUE(app.hasDashboard());
  EXPECT_TRUE(waitFor([&] { return app.dashboard().isVisible() && pages.requests().contains("/"); }, 120s));
}

TEST_F(AppDelegateTest, QuittingStopsTheWatcherAndTheServer) {
  QSettings().setValue("keepFloor", true);
  // kWelcomed is unset, so this launch starts the dashboard's process alongside the watcher.
  AppDelegate& app = launch();  // first run: the dashboard's server starts
  ASSERT_TRUE(waitFor([&] { return fake_.runs("watch").size() == 1 && fake_.runs("ui").size() == 1; }));
  const qint64 watch = fake_.runs("watch")[0];
  const qint64 ui = fake_.runs("ui")[0];
  // willTerminate() stops the watcher, then the dashboard it made.
  app.willTerminate();
  // Both would run until told to stop (a signal may come before the fake
  // has set its trap, so the end is what counts, not its log line).
  EXPECT_TRUE(waitFor([&] { return !testing::processRunning(watch) && !testing::processRunning(ui); }))
      << testing::readFile(fake_.path("calls.log")).toStdString();
}

TEST_F(AppDelegateTest, WithoutATrayThePopoverIsAWindow) {
  setSetting(AppDelegate::kWelcomed, true);
  ShellOptions made = options();
  made.trayAvailable = false;
  ::testing::internal::CaptureStderr();
  AppDelegate& app = launch(std::move(made));
  // Reaches updateItem, which sets the window's title, since there is no tray icon.
  app.engine().refreshFree();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.item(), nullptr);
  ASSERT_NE(app.popover(), nullptr);
  EXPECT_FALSE(app.popover()->isPopup());
  EXPECT_TRUE(app.popover()->isVisible());
  // title_ trimmed with " free" appended.
  EXPECT_EQ(app.popover()->windowTitle(), "80 GB free");
  size_t first = said.find("no system tray");
  ASSERT_NE(first, std::string::npos) << said;
  // The message is printed once: a search past the first hit finds nothing.
  EXPECT_EQ(said.find("no system tray", first + 1), std::string::npos);
  // An action that closes the popover leaves this window: it is the way in.
  app.popover()->view()->dashboardButton()->click();
  // closePopover() leaves a non-popup window open.
  EXPECT_TRUE(app.popover()->isVisible());
}

}  // namespace
}  // namespace tarn::room
