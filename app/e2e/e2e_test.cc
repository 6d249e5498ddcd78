// Tarn Room end to end: launches, the tray icon and its popover, the
// dashboard's first run, the children the app starts and ends, one copy per
// user (the fixture and helpers are in e2e_testing.h).

#include <signal.h>

#include <QThread>

#include "e2e/e2e_testing.h"

namespace tarn::room::testing {
namespace {

TEST_F(TarnRoomE2eTest, FirstRunOpensTheDashboardAtTheOverview) {
  const qint64 pid = start(true);
  const std::optional<Window> dashboard = waitForDashboard(pid);
  ASSERT_TRUE(dashboard);
  EXPECT_EQ(dashboard->name, "Tarn Room");
  EXPECT_TRUE(waitFor([&] { return settings().value("welcomed").toBool(); }));
  // The server the window shows.
  std::vector<qint64> servers;
  ASSERT_TRUE(waitFor([&] { return !(servers = descendantsRunning(pid, "ui")).empty(); }, 120s));

  // For a person to look at, once the page's blue header has painted.
  saveScreenshot("e2e-dashboard.png", [&](const QImage& shot) {
    return pixelsOf(shot, 0x1D54E2, dashboard->geometry) > 5000;
  });

  kill(pid, SIGTERM);
  ASSERT_TRUE(exited());
  EXPECT_TRUE(waitFor([&] { return !processRunning(servers[0]); }));
}

TEST_F(TarnRoomE2eTest, ASecondLaunchShowsOnlyTheTrayIcon) {
  setSetting("welcomed", true);
  const qint64 pid = start(true);
  std::optional<Window> icon = waitForIcon(pid);
  ASSERT_TRUE(icon);
  EXPECT_TRUE(kToolTip.match(icon->name).hasMatch()) << icon->name.toStdString();
  for (const Window& window : visibleWindows(pid)) {
    EXPECT_EQ(window.id, icon->id) << window.name.toStdString();
  }
  EXPECT_TRUE(descendantsRunning(pid, "ui").empty());
}

TEST_F(TarnRoomE2eTest, ClicksOpenAndCloseThePopover) {
  setSetting("welcomed", true);
  writeFile(stateFile("report.json"), R"({"free":1,"capacity":2,"floor":60000000000,"version":"0"})");
  fake_->hold("status");  // a run, were one started, would stay to be seen
  const qint64 pid = start(false);
  std::optional<Window> icon = waitForIcon(pid);
  ASSERT_TRUE(icon);
  const QPoint onIcon = icon->geometry.center();

  click(onIcon);
  std::optional<Window> open;
  ASSERT_TRUE(waitFor([&] { return (open = popover(pid)).has_value(); }, 60s));
  EXPECT_FALSE(open->geometry.intersects(icon->geometry));
  saveScreenshot("e2e-tray-popover-light.png", [&](const QImage& shot) {
    return pixelsOf(shot, 0x000000, open->geometry) < open->geometry.width() * open->geometry.height() / 2;
  });

  // A click elsewhere closes it.
  click(QPoint(200, 600));
  EXPECT_TRUE(waitFor([&] { return !popover(pid); }, 60s));

  // A click on the icon while it is open closes it, and it stays closed.
  click(onIcon);
  ASSERT_TRUE(waitFor([&] { return popover(pid).has_value(); }, 60s));
  click(onIcon);
  EXPECT_TRUE(waitFor([&] { return !popover(pid); }, 60s));
  QDeadlineTimer watch(2s);
  while (!watch.hasExpired()) {
    ASSERT_FALSE(popover(pid)) << "the click that closed the popover opened it again";
  }
  // A fresh report: neither launch nor clicks ran the engine.
  EXPECT_TRUE(childrenRunning(pid, "status").empty());
  EXPECT_TRUE(fake_->runs("status").empty());
}

TEST_F(TarnRoomE2eTest, OpeningScansWhenTheLastMeasurementIsOverTenMinutesOld) {
  setSetting("welcomed", true);
  writeFile(stateFile("report.json"), R"({"free":1,"capacity":2,"floor":60000000000,"version":"0"})");
  ageFile(stateFile("report.json"), 11 * 60);
  const qint64 pid = start(false);
  // The launch scans a stale report (the fake reports nothing, so the last
  // measurement stays 11 minutes old).
  ASSERT_TRUE(waitFor([&] {
    std::vector<qint64> runs = fake_->runs("status");
    return runs.size() == 1 && fake_->logged(runs[0], "done", "status");
  }, 60s));
  std::optional<Window> icon = waitForIcon(pid);
  ASSERT_TRUE(icon);
  click(icon->geometry.center());
  ASSERT_TRUE(waitFor([&] { return popover(pid).has_value(); }, 60s));
  EXPECT_TRUE(waitFor([&] { return fake_->runs("status").size() == 2; }, 60s));
}

TEST_F(TarnRoomE2eTest, OpeningDoesNotScanWhenTheLastMeasurementIsNineMinutesOld) {
  setSetting("welcomed", true);
  writeFile(stateFile("report.json"), R"({"free":1,"capacity":2,"floor":60000000000,"version":"0"})");
  ageFile(stateFile("report.json"), 9 * 60);
  fake_->hold("status");
  const qint64 pid = start(false);
  std::optional<Window> icon = waitForIcon(pid);
  ASSERT_TRUE(icon);
  click(icon->geometry.center());
  ASSERT_TRUE(waitFor([&] { return popover(pid).has_value(); }, 60s));
  // A scan would have started before the popover showed, and held runs stay.
  EXPECT_TRUE(childrenRunning(pid, "status").empty());
  EXPECT_TRUE(fake_->runs("status").empty());
}

// Quitting, from the popover's menu or by SIGTERM, stops the watcher and the
// dashboard's server the app started, and no watcher started elsewhere.
TEST_F(TarnRoomE2eTest, QuittingStopsOnlyTheAppsOwnWatcherAndServer) {
  for (const bool fromMenu : {true, false}) {
    SCOPED_TRACE(fromMenu ? "Quit in the popover" : "SIGTERM");
    if (!fromMenu) {
      TearDown();
      SetUp();
    }
    withWatcherAndDashboard();
    QProcess outside;
    const qint64 outsidePid = startOutsideWatcher(outside);
    const qint64 pid = start(false);
    qint64 watcher = 0;
    qint64 server = 0;
    ASSERT_TRUE(watcherAndServer(pid, &watcher, &server));

    if (fromMenu) {
      std::optional<Window> icon = waitForIcon(pid);
      ASSERT_TRUE(icon);
      click(icon->geometry.center());
      std::optional<Window> open;
      ASSERT_TRUE(waitFor([&] { return (open = popover(pid)).has_value(); }, 60s));
      // The gear at the footer's right end opens the menu; Quit is its last
      // item.
      const size_t shown = visibleWindows(pid).size();
      click(open->geometry.bottomRight() - QPoint(kGearFromRight, kGearFromBottom));
      ASSERT_TRUE(waitFor([&] { return visibleWindows(pid).size() > shown; }, 60s));
      run("xdotool", {"key", "--clearmodifiers", "Up", "Return"});
    } else {
      kill(pid, SIGTERM);
    }
    ASSERT_TRUE(exited());
    EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(waitFor([&] { return !processRunning(watcher) && !processRunning(server); }));
    EXPECT_TRUE(fake_->logged(watcher, "TERM"));
    EXPECT_TRUE(fake_->logged(server, "TERM"));
    EXPECT_TRUE(processRunning(outsidePid));
    EXPECT_FALSE(fake_->logged(outsidePid, "TERM"));
    fake_->stopWatcher(outsidePid);
    EXPECT_TRUE(outside.waitForFinished(60'000));
  }
}

// However the app ends, even by SIGKILL where nothing of it runs, the
// watcher and the dashboard's server it started end with it; a watcher
// started elsewhere (as `tarn install` does) runs on.
TEST_F(TarnRoomE2eTest, ChildrenEndWhenTheAppIsKilled) {
  withWatcherAndDashboard();
  QProcess outside;
  const qint64 outsidePid = startOutsideWatcher(outside);
  const qint64 pid = start(false);
  qint64 watcher = 0;
  qint64 server = 0;
  ASSERT_TRUE(watcherAndServer(pid, &watcher, &server));
  strays_.insert(strays_.end(), {watcher, server});

  // The server ends once the dashboard's process has taken the kernel's
  // SIGTERM and stopped it. That process may still be starting its web
  // view: at load 40 the server went up to 4.6 s after the kill. The fakes
  // run until the test ends them, so an end within this deadline, counted
  // from the kill, is still the kill's doing.
  kill(pid, SIGKILL);
  EXPECT_TRUE(waitFor([&] { return !processRunning(watcher) && !processRunning(server); }, 20s))
      << "watcher " << processRunning(watcher) << ", server " << processRunning(server);
  ASSERT_TRUE(exited());
  EXPECT_TRUE(processRunning(outsidePid));
  fake_->stopWatcher(outsidePid);
  EXPECT_TRUE(outside.waitForFinished(60'000));
}

// A second launch hands over to the first, which opens its popover, and
// ends with 0: one tray icon, one watcher. A copy killed outright leaves no
// guard behind that would block the next launch.
TEST_F(TarnRoomE2eTest, ASecondLaunchHandsOverToTheFirst) {
  setSetting("keepFloor", true);
  setSetting("welcomed", true);
  writeFile(stateFile("report.json"), R"({"free":1,"capacity":2,"floor":60000000000,"version":"0"})");
  const qint64 first = start(false);
  ASSERT_TRUE(waitForIcon(first));
  ASSERT_TRUE(waitFor([&] { return fake_->runs("watch").size() == 1; }, 60s));
  EXPECT_FALSE(popover(first));

  QProcess second;
  second.setProcessEnvironment(environment());
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(app_->program(), {});
  ASSERT_TRUE(second.waitForFinished(60'000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(waitFor([&] { return popover(first).has_value(); }, 60s));
  EXPECT_EQ(run("xdotool", {"search", "--onlyvisible", "--name", "^Tarn Room: "}).split('\n', Qt::SkipEmptyParts).size(),
            1);
  QThread::sleep(1);  // a second watcher would have started by now
  EXPECT_EQ(fake_->runs("watch").size(), 1u);

  kill(first, SIGKILL);
  ASSERT_TRUE(exited());
  const qint64 again = start(false);
  EXPECT_TRUE(waitForIcon(again));
  EXPECT_EQ(app_->state(), QProcess::Running);
}

// As root without QTWEBENGINE_DISABLE_SANDBOX the web view would end the
// whole app. It stays up, says why and how to reach the dashboard, and the
// first run's dashboard is still to come at the next launch.
TEST_F(TarnRoomE2eTest, AsRootWithTheSandboxOnTheAppStaysUpAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "only root meets the sandbox's refusal";
  withWatcherAndDashboard();
  sandboxOn_ = true;
  const qint64 pid = start(true);
  ASSERT_TRUE(waitForIcon(pid));
  std::optional<Window> notice;
  ASSERT_TRUE(waitFor([&] {
    for (const Window& window : visibleWindows(pid)) {
      if (window.name == "Tarn Room" && window.geometry.width() < 700) notice = window;
    }
    return notice.has_value();
  }, 60s));
  QThread::sleep(3);
  EXPECT_EQ(app_->state(), QProcess::Running);
  EXPECT_FALSE(settings().value("welcomed").toBool());
  EXPECT_TRUE(descendantsRunning(pid, "ui").empty());
  const std::vector<qint64> watchers = childrenRunning(pid, "watch");
  EXPECT_EQ(watchers.size(), 1u);

  kill(pid, SIGTERM);
  ASSERT_TRUE(exited());
  for (qint64 watcher : watchers) EXPECT_TRUE(waitFor([&] { return !processRunning(watcher); }));
}

// A dashboard server that ends before printing its address: the window
// says so, and its Try again button starts another.
TEST_F(TarnRoomE2eTest, AFailedDashboardServerIsSaidWithTryAgain) {
  setSetting("welcomed", false);
  writeFile(stateFile("report.json"), R"({"free":1,"capacity":2,"floor":60000000000,"version":"0"})");
  fake_->hold("ui");
  const qint64 pid = start(false);
  const std::optional<Window> dashboard = waitForDashboard(pid);
  ASSERT_TRUE(dashboard);
  ASSERT_TRUE(waitFor([&] { return fake_->runs("ui").size() == 1; }, 120s));
  kill(fake_->runs("ui")[0], SIGKILL);

  // The button: the sea-blue pixels in the window.
  QRect button;
  ASSERT_TRUE(waitFor([&] {
    const QImage shot = screenshot();
    button = QRect();
    const QRect inside = dashboard->geometry.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
      for (int x = inside.left(); x <= inside.right(); x += 2) {
        if ((shot.pixel(x, y) & 0xFFFFFF) == 0x1D54E2) button |= QRect(x, y, 1, 1);
      }
    }
    return button.width() > 50 && button.height() > 10;
  }, 60s));
  saveScreenshot("e2e-dashboard-failed.png", [](const QImage&) { return true; });
  fake_->release("ui");
  click(button.center());
  EXPECT_TRUE(waitFor([&] { return fake_->runs("ui").size() == 2; }, 60s));
}

}  // namespace
}  // namespace tarn::room::testing
