// Tarn Room end to end: the built tarn-room on a virtual X display (the
// test runs under xvfb-run) with trayer as the tray host, in a fixture home,
// clicked with xdotool. The real `tarn` serves the first run's dashboard;
// the logging fake `tarn` shows which engine runs a click starts. Every wait
// polls with a generous deadline. Screenshots of the whole screen land in
// the build folder for a person to look at.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room::testing {
namespace {

using namespace std::chrono_literals;

// Runs a tool and returns what it printed; empty when it failed.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    return QString();
  }
  return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

struct Window {
  QString id;
  QString name;
  QRect geometry;  // on the screen
};

Window describe(const QString& id) {
  Window window{id, run("xdotool", {"getwindowname", id}).trimmed(), QRect()};
  const QString shell = run("xdotool", {"getwindowgeometry", "--shell", id});
  auto field = [&](const char* key) {
    QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(key),
                                                       QRegularExpression::MultilineOption)
                                        .match(shell);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
  };
  window.geometry = QRect(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
  return window;
}

qint64 parentOf(qint64 pid) {
  const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// A process and its descendants.
std::vector<qint64> family(qint64 pid) {
  std::vector<qint64> found{pid};
  for (size_t next = 0; next < found.size(); ++next) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
      bool number = false;
      const qint64 child = entry.toLongLong(&number);
      if (number && processRunning(child) && parentOf(child) == found[next]) found.push_back(child);
    }
  }
  return found;
}

// The visible windows of a process and its descendants (the dashboard's
// window is its own process's).
std::vector<Window> visibleWindows(qint64 pid) {
  std::vector<Window> windows;
  for (qint64 member : family(pid)) {
    for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(member)})
                                 .split('\n', Qt::SkipEmptyParts)) {
      windows.push_back(describe(id));
    }
  }
  return windows;
}

// Where the popover's gear sits, from its bottom-right corner.
constexpr int kGearFromRight = 30;
constexpr int kGearFromBottom = 28;

const QRegularExpression kToolTip(QStringLiteral("^Tarn Room: \\d+\\.\\d GB free, floor 60 GB$"));

// The tray icon's window, which carries the tooltip's text as its name
// (Qt ends a window's name with the app's, as in "… — Tarn Room").
std::optional<Window> trayIcon(qint64 pid) {
  for (Window window : visibleWindows(pid)) {
    if (!window.name.startsWith(QLatin1String("Tarn Room: "))) continue;
    const QString suffix = QStringLiteral(" — Tarn Room");
    if (window.name.endsWith(suffix)) window.name.chop(suffix.size());
    return window;
  }
  return std::nullopt;
}

// The popover: the app's visible window about 300 points wide.
std::optional<Window> popover(qint64 pid) {
  for (const Window& window : visibleWindows(pid)) {
    if (window.geometry.width() >= 250 && window.geometry.width() <= 400 && window.geometry.height() > 150) {
      return window;
    }
  }
  return std::nullopt;
}

// The dashboard's window, once it shows: the app's widest.
std::optional<Window> waitForDashboard(qint64 pid) {
  std::optional<Window> dashboard;
  waitFor([&] {
    for (const Window& window : visibleWindows(pid)) {
      if (window.geometry.width() >= 700) dashboard = window;
    }
    return dashboard.has_value();
  }, 120s);
  return dashboard;
}

void click(const QPoint& at) {
  run("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

QImage screenshot() {
  const QString file = QDir::temp().filePath(QStringLiteral("tarn-room-e2e-%1.png").arg(getpid()));
  run("import", {"-window", "root", file});
  QImage image(file);
  QFile::remove(file);
  return image;
}

// Keeps screenshots until `ready` holds for one (or the deadline passes),
// then saves the last in the build folder.
void saveScreenshot(const QString& name, const std::function<bool(const QImage&)>& ready) {
  QImage shot;
  QDeadlineTimer deadline(90s);
  do {
    shot = screenshot();
  } while (!ready(shot) && !deadline.hasExpired() && (QThread::msleep(200), true));
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
}

int pixelsOf(const QImage& image, QRgb colour, const QRect& area) {
  int count = 0;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) == colour;
  }
  return count;
}

// The app's own children, by the engine command they run.
std::vector<qint64> childrenRunning(qint64 parent, const QString& command) {
  std::vector<qint64> pids;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number || !processRunning(pid)) continue;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.value(1).toLongLong() != parent) continue;
    const QList<QByteArray> arguments = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    // The fake runs as "sh <script> <command>", the real tarn as "tarn <command>".
    if (arguments.contains(command.toUtf8())) pids.push_back(pid);
  }
  return pids;
}

// The app's descendants, by the engine command they run.
std::vector<qint64> descendantsRunning(qint64 ancestor, const QString& command) {
  std::vector<qint64> found;
  for (qint64 member : family(ancestor)) {
    if (member == ancestor) continue;
    const QList<QByteArray> arguments = readFile(QStringLiteral("/proc/%1/cmdline").arg(member)).split('\0');
    if (arguments.contains(command.toUtf8())) found.push_back(member);
  }
  return found;
}

class TarnRoomE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tray_ = new QProcess;
    tray_->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                            "--SetDockType", "true", "--transparent", "false"});
    ASSERT_TRUE(tray_->waitForStarted(60'000));
    ASSERT_TRUE(waitFor([] { return !run("xdotool", {"search", "--name", "^panel$"}).isEmpty(); }, 60s));
  }
  static void TearDownTestSuite() {
    tray_->terminate();
    if (!tray_->waitForFinished(30'000)) tray_->kill();
    delete tray_;
  }

  void SetUp() override {
    const QString app = qEnvironmentVariable("TARN_ROOM");
    ASSERT_TRUE(QFileInfo(app).isExecutable()) << "TARN_ROOM: " << app.toStdString();
    // In the build folder, so the copy of tarn-room beside the fake can be a
    // hard link.
    root_ = std::make_unique<QTemporaryDir>(QFileInfo(app).absolutePath() + "/e2e-XXXXXX");
    ASSERT_TRUE(root_->isValid());
    QDir().mkpath(home());
    fake_ = std::make_unique<FakeTarn>(root_->filePath("bin"));
  }
  void TearDown() override {
    if (app_ && app_->state() != QProcess::NotRunning) {
      app_->terminate();
      if (!app_->waitForFinished(60'000)) app_->kill();
    }
    app_.reset();
    fake_->finishAll();
    for (qint64 pid : strays_) {
      if (processRunning(pid)) kill(pid, SIGTERM);
    }
  }

  QString home() const { return root_->filePath("home"); }
  QString stateFile(const QString& name) const { return home() + "/.local/state/tarn/" + name; }
  QSettings settings() const {
    return QSettings(home() + "/.config/tarn/tarn-room.conf", QSettings::IniFormat);
  }
  void setSetting(const char* key, bool value) const { settings().setValue(QLatin1String(key), value); }

  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home());
    for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      environment.remove(name);
    }
    environment.insert("QT_QPA_PLATFORM", "xcb");
    if (sandboxOn_) environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
    return environment;
  }

  // Starts tarn-room beside the real `tarn` (the build folder) or beside the
  // fake, and returns its pid.
  qint64 start(bool realTarn) {
    QString program = qEnvironmentVariable("TARN_ROOM");
    if (!realTarn) {
      const QString copy = root_->filePath("bin/tarn-room");
      // The dashboard's program beside it, as in the build folder.
      for (const QString& name : {QStringLiteral("tarn-room"), QStringLiteral("tarn-room-dashboard")}) {
        const QString from = QFileInfo(program).absolutePath() + '/' + name;
        const QString to = root_->filePath("bin/" + name);
        if (!QFileInfo::exists(to) &&
            ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
          EXPECT_TRUE(QFile::copy(from, to));
        }
      }
      program = copy;
    } else {
      const QString tarn = QFileInfo(program).absolutePath() + "/tarn";
      EXPECT_TRUE(QFileInfo(tarn).isExecutable()) << tarn.toStdString();
    }
    app_ = std::make_unique<QProcess>();
    app_->setProcessEnvironment(environment());
    app_->setProcessChannelMode(QProcess::ForwardedChannels);
    app_->start(program, {});
    EXPECT_TRUE(app_->waitForStarted(60'000));
    return app_->processId();
  }

  // keepFloor on and a first run: the app starts its watcher, and the
  // dashboard with its server.
  void withWatcherAndDashboard() const {
    setSetting("keepFloor", true);
    setSetting("welcomed", false);
    writeFile(stateFile("report.json"), R"({"free":1,"capacity":2,"floor":60000000000,"version":"0"})");
  }
  // A watcher the app did not start, as `tarn install`'s; its pid.
  qint64 startOutsideWatcher(QProcess& outside) {
    outside.setProcessEnvironment(environment());
    outside.start(fake_->binary(), {"watch"});
    EXPECT_TRUE(outside.waitForStarted(60'000));
    strays_.push_back(outside.processId());
    return outside.processId();
  }
  // Waits until the app runs one watcher and one dashboard server.
  bool watcherAndServer(qint64 pid, qint64* watcher, qint64* server) {
    std::vector<qint64> watchers;
    std::vector<qint64> servers;
    if (!waitFor([&] {
          watchers = descendantsRunning(pid, "watch");
          servers = descendantsRunning(pid, "ui");
          return watchers.size() == 1 && servers.size() == 1;
        }, 120s)) {
      return false;
    }
    *watcher = watchers[0];
    *server = servers[0];
    return true;
  }

  // The tray icon once it shows the free space.
  std::optional<Window> waitForIcon(qint64 pid) {
    std::optional<Window> icon;
    waitFor([&] { return (icon = trayIcon(pid)).has_value(); }, 120s);
    return icon;
  }

  bool exited() {
    return waitFor([&] { return app_->state() == QProcess::NotRunning; }, 120s);
  }

  static inline QProcess* tray_ = nullptr;
  std::unique_ptr<QTemporaryDir> root_;
  std::unique_ptr<FakeTarn> fake_;
  std::unique_ptr<QProcess> app_;
  std::vector<qint64> strays_;
  bool sandboxOn_ = false;  // QTWEBENGINE_DISABLE_SANDBOX left out
};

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
