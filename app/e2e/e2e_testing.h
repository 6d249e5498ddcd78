#pragma once

// Tarn Room end to end: the built tarn-room on a virtual X display (the
// tests run under xvfb-run) with trayer as the tray host, in a fixture home,
// clicked with xdotool. The real `tarn` serves the first run's dashboard;
// the logging fake `tarn` shows which engine runs a click starts. Every wait
// polls with a generous deadline. Screenshots of the whole screen land in
// the build folder for a person to look at. Header-only: the helpers and
// the fixture that every end-to-end test file shares.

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

using namespace std::chrono_literals;

// Runs a tool and returns what it printed; empty when it failed.
inline QString run(const QString& program, const QStringList& arguments) {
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

inline Window describe(const QString& id) {
  Window window{id, run("xdotool", {"getwindowname", id}).trimmed(), QRect()};
  // xwininfo, not xdotool: under a window manager xdotool counts the frame's
  // edge twice.
  const QString info = run("xwininfo", {"-id", id});
  auto field = [&](const char* key) {
    QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^\\s*%1:\\s*(-?\\d+)$").arg(key),
                                                       QRegularExpression::MultilineOption)
                                        .match(info);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
  };
  window.geometry =
      QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
  return window;
}

inline qint64 parentOf(qint64 pid) {
  const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// A process and its descendants.
inline std::vector<qint64> family(qint64 pid) {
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
inline std::vector<Window> visibleWindows(qint64 pid) {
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
inline constexpr int kGearFromRight = 30;
inline constexpr int kGearFromBottom = 28;

inline const QRegularExpression kToolTip(QStringLiteral("^Tarn Room: \\d+\\.\\d GB free, floor 60 GB$"));

// The tray icon's window, which carries the tooltip's text as its name
// (Qt ends a window's name with the app's, as in "… — Tarn Room").
inline std::optional<Window> trayIcon(qint64 pid) {
  for (Window window : visibleWindows(pid)) {
    if (!window.name.startsWith(QLatin1String("Tarn Room: "))) continue;
    const QString suffix = QStringLiteral(" — Tarn Room");
    if (window.name.endsWith(suffix)) window.name.chop(suffix.size());
    return window;
  }
  return std::nullopt;
}

// The popover: the app's visible window about 300 points wide.
inline std::optional<Window> popover(qint64 pid) {
  for (const Window& window : visibleWindows(pid)) {
    if (window.geometry.width() >= 250 && window.geometry.width() <= 400 && window.geometry.height() > 150) {
      return window;
    }
  }
  return std::nullopt;
}

// The dashboard's window, once it shows: the app's widest.
inline std::optional<Window> waitForDashboard(qint64 pid) {
  std::optional<Window> dashboard;
  waitFor([&] {
    for (const Window& window : visibleWindows(pid)) {
      if (window.geometry.width() >= 700) dashboard = window;
    }
    return dashboard.has_value();
  }, 120s);
  return dashboard;
}

inline void click(const QPoint& at) {
  run("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

inline QImage screenshot() {
  const QString file = QDir::temp().filePath(QStringLiteral("tarn-room-e2e-%1.png").arg(getpid()));
  run("import", {"-window", "root", file});
  QImage image(file);
  QFile::remove(file);
  return image;
}

// Keeps screenshots until `ready` holds for one (or the deadline passes),
// then saves the last in the build folder.
inline void saveScreenshot(const QString& name, const std::function<bool(const QImage&)>& ready) {
  QImage shot;
  QDeadlineTimer deadline(90s);
  do {
    shot = screenshot();
  } while (!ready(shot) && !deadline.hasExpired() && (QThread::msleep(200), true));
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
}

inline int pixelsOf(const QImage& image, QRgb colour, const QRect& area) {
  int count = 0;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) == colour;
  }
  return count;
}

// The app's own children, by the engine command they run.
inline std::vector<qint64> childrenRunning(qint64 parent, const QString& command) {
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
inline std::vector<qint64> descendantsRunning(qint64 ancestor, const QString& command) {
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
    environment.insert(added_);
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
  QProcessEnvironment added_;  // variables the app gets besides the fixture's
};

}  // namespace tarn::room::testing
