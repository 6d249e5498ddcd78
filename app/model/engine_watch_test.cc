/*
 * Tests the keep-floor watcher, a long-running "watch" child the engine starts niced, logs to
 * watch.log, restarts after a delay when it exits and stops with TERM. The switch is stored under
 * "keepFloor" in QSettings and read back by a new engine without starting anything. The file tests
 * check that the state folder and log are owner-only, that the log is appended to, and that a
 * symlink in the log's place is not written through. WatchTest builds engines with no disk space
 * and a restart delay long enough that no restart happens unless a test shortens it.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>

#include <QSettings>

#include <gtest/gtest.h>

#include "model/engine.h"
#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using namespace std::chrono_literals;
using testing::processRunning;
using testing::readFile;
using testing::runningChildren;
using testing::runTimersStartedBefore;
using testing::waitFor;
using testing::writeFile;

// lstat reports on a link itself rather than its target. Returns the permission bits including
// setuid/setgid/sticky, or -1 when the path cannot be examined.
int modeOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0
             ? static_cast<int>(st.st_mode & 07777)
             : -1;
}

class WatchTest : public testing::ScratchHome {
 protected:
  // The restart delay is recorded so pastRestartDelay knows how long to run timers.
  std::unique_ptr<Engine> makeEngine(std::chrono::milliseconds restartDelay = 30s) {
    EngineOptions options;
    options.binary = fake_.binary();
    options.diskSpace = [] { return std::optional<DiskSpace>(); };
    options.watchRestartDelay = restartDelay;
    restartDelay_ = restartDelay;
    return std::make_unique<Engine>(std::move(options));
  }

  // The pid of the n-th watcher (from 0) once it has started.
  qint64 watcher(size_t n) {
    // A timeout fails the test through EXPECT, but -1 is still returned so the caller can go on.
    EXPECT_TRUE(waitFor([&] { return fake_.runs("watch").size() > n; }));
    std::vector<qint64> runs = fake_.runs("watch");
    return runs.size() > n ? runs[n] : -1;
  }
  // Runs the event loop past every restart an exit so far may have asked for.
  void pastRestartDelay() { runTimersStartedBefore(restartDelay_ * 3 / 2 + 50ms); }

  std::chrono::milliseconds restartDelay_;
};

// Turning the switch on twice announces twice but starts one watcher. Its output reaches
// watch.log, and it runs at nice +10, capped at 19. Unlike scan children, the watcher gets TERM
// when the Engine is destroyed.
TEST_F(WatchTest, KeepFloorOnTwiceStartsOneWatcherAndIsRemembered) {
  auto engine = makeEngine();
  ASSERT_FALSE(engine->keepFloor());
  int changes = 0;
  QObject::connect(engine.get(), &Engine::changed, [&] { ++changes; });
  engine->setKeepFloor(true);
  engine->setKeepFloor(true);
  EXPECT_EQ(changes, 2);
  const qint64 pid = watcher(0);
  EXPECT_EQ(runningChildren(*engine, "watch"), 1);
  EXPECT_TRUE(waitFor([&] { return readFile(statePath("watch.log")).contains("out"); }));
  EXPECT_EQ(fake_.niceOf(pid).toInt(), std::min(getpriority(PRIO_PROCESS, 0) + 10, 19));
  EXPECT_TRUE(QSettings().value("keepFloor").toBool());

  engine.reset();
  EXPECT_TRUE(waitFor([&] { return fake_.logged(pid, "TERM"); }))
      << "the watcher goes with the Engine";

  auto again = makeEngine();
  EXPECT_TRUE(again->keepFloor());
  EXPECT_EQ(fake_.runs("watch").size(), 1u) << "reading the switch starts nothing";
  again->start();
  watcher(1);
}

// Both passes must end with the state folder at 0700, even one that existed at 0755, and the log
// at 0600, even one that existed at 0604. Earlier log lines are kept, and the watcher's stdout and
// stderr both land in the log.
TEST_F(WatchTest, FoldersAndLogArePrivateAndTheLogIsAppendedTo) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing folder and log" : "nothing there");
    QDir(home()).removeRecursively();
    QFile::remove(fake_.path("calls.log"));
    int parentMode = 0700;  // what the engine gives folders it makes
    if (existed) {
      writeFile(statePath("watch.log"), "earlier line\n");
      QFile::setPermissions(statePath("watch.log"),
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
      ::chmod(QFile::encodeName(stateDir()).constData(), 0755);
      parentMode = modeOf(home() + "/.local/state");
    }
    auto engine = makeEngine();
    engine->startWatch();
    const qint64 pid = watcher(0);
    const QByteArray expected = QStringLiteral("out %1\nerr %1\n").arg(pid).toUtf8();
    ASSERT_TRUE(waitFor([&] { return readFile(statePath("watch.log")).contains(expected); }));
    EXPECT_EQ(readFile(statePath("watch.log")), (existed ? "earlier line\n" : "") + expected);
    EXPECT_EQ(modeOf(stateDir()), 0700);
    EXPECT_EQ(modeOf(home() + "/.local/state"), parentMode)
        << "only the state folder itself is changed";
    EXPECT_EQ(modeOf(statePath("watch.log")), 0600);
    engine->stopWatch();
    ASSERT_TRUE(waitFor([&] { return !processRunning(pid); }));
  }
}

// The victim keeps its content and its 0604 mode, so the engine neither writes through the link
// nor changes its target's permissions.
TEST_F(WatchTest, ALinkPlantedAsTheLogIsNotFollowed) {
  const QString victim = root_.filePath("victim");
  writeFile(victim, "keep\n");
  QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  QDir().mkpath(stateDir());
  ASSERT_TRUE(QFile::link(victim, statePath("watch.log")));
  auto engine = makeEngine();
  engine->startWatch();
  const qint64 pid = watcher(0);
  // Waiting for "nice" makes sure the watcher got far enough to have opened its output before it
  // is stopped.
  ASSERT_TRUE(waitFor([&] { return fake_.logged(pid, "nice"); }));
  engine->stopWatch();
  ASSERT_TRUE(waitFor([&] { return !processRunning(pid); }));
  EXPECT_EQ(readFile(victim), "keep\n");
  EXPECT_EQ(modeOf(victim), 0604);
}

// The first watcher's exit brings a second after 200 ms. The log still starts with the first's
// output, so restarts append rather than truncate.
TEST_F(WatchTest, AWatcherThatExitsIsRestartedAfterTheDelay) {
  auto engine = makeEngine(200ms);
  engine->setKeepFloor(true);
  const qint64 first = watcher(0);
  fake_.stopWatcher(first);
  const qint64 second = watcher(1);
  EXPECT_TRUE(fake_.logged(first, "exit"));
  EXPECT_TRUE(waitFor([&] {
    return readFile(statePath("watch.log")).contains(QStringLiteral("out %1").arg(second).toUtf8());
  }));
  EXPECT_TRUE(
      readFile(statePath("watch.log")).startsWith(QStringLiteral("out %1").arg(first).toUtf8()));
  EXPECT_EQ(runningChildren(*engine, "watch"), 1);
  EXPECT_FALSE(processRunning(first));
}

// Off both stores false and sends TERM. Running past the restart delay shows that this exit
// schedules no restart.
TEST_F(WatchTest, OffSendsTermAndNothingRestarts) {
  auto engine = makeEngine(200ms);
  engine->setKeepFloor(true);
  const qint64 pid = watcher(0);
  ASSERT_TRUE(waitFor([&] { return fake_.logged(pid, "nice"); }));  // its TERM trap is set
  engine->setKeepFloor(false);
  EXPECT_FALSE(QSettings().value("keepFloor").toBool());
  ASSERT_TRUE(waitFor([&] { return fake_.logged(pid, "TERM"); }));
  ASSERT_TRUE(waitFor([&] { return !processRunning(pid); }));
  pastRestartDelay();
  EXPECT_EQ(runningChildren(*engine, "watch"), 0);
  EXPECT_EQ(fake_.runs("watch").size(), 1u);
}

// The watcher exits; within the restart delay the switch goes off and on,
// which starts a new watcher. The old exit's restart must leave that one be:
// replacing it would orphan it, running with no way to stop it.
TEST_F(WatchTest, RestartAfterOffAndOnLeavesTheNewWatcherAlone) {
  auto engine = makeEngine(2s);
  engine->setKeepFloor(true);
  const qint64 first = watcher(0);
  fake_.stopWatcher(first);
  // Once its process has ended, the engine has seen the exit and its
  // restart is pending.
  ASSERT_TRUE(waitFor([&] { return runningChildren(*engine, "watch") == 0; }));
  engine->setKeepFloor(false);
  engine->setKeepFloor(true);
  const qint64 second = watcher(1);
  pastRestartDelay();

  // After the old exit's restart has had its chance, exactly one watcher runs, and it is the
  // second.
  EXPECT_EQ(runningChildren(*engine, "watch"), 1);
  EXPECT_TRUE(processRunning(second));
  engine->stopWatch();
  ASSERT_TRUE(waitFor(
      [&] { return fake_.logged(second, "TERM") && runningChildren(*engine, "watch") == 0; }));
  EXPECT_EQ(fake_.runs("watch").size(), 2u);
}

// A failed start leaves no QProcess under the engine, and the next startWatch creates one again.
// The second wait lets that attempt fail before the test ends.
TEST_F(WatchTest, MissingBinaryHoldsNothing) {
  EngineOptions options;
  options.binary = root_.filePath("nowhere/tarn");
  Engine engine(std::move(options));
  engine.startWatch();
  ASSERT_TRUE(waitFor([&] { return engine.findChildren<QProcess*>().empty(); }));
  engine.startWatch();
  EXPECT_EQ(engine.findChildren<QProcess*>().size(), 1u) << "a later call tries again";
  ASSERT_TRUE(waitFor([&] { return engine.findChildren<QProcess*>().empty(); }));
}

}  // namespace
}  // namespace tarn::room
