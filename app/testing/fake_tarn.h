#pragma once

// Test helpers for the app's engine link: a fake `tarn` program, a scratch
// home, and waiting on the event loop. Header-only, for any app test binary.

#include <signal.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tarn::room::testing {

// Runs the event loop until `condition` holds; false when `timeout` passes
// first. The timeout is generous: it only bounds a test that is failing, and
// CI runs every test at once, where a web view or a child process may take
// tens of seconds to get a core.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  QDeadlineTimer deadline(timeout);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Runs the event loop until a precise timer started now with `delay` has
// fired. Timers fire in the order of their deadlines, so every timer started
// earlier with a clearly shorter delay has fired by then, however late.
// (Qt's coarse timers, its default from 2 s, may move by 5%: keep a margin.)
inline void runTimersStartedBefore(std::chrono::milliseconds delay) {
  bool fired = false;
  QTimer::singleShot(delay, Qt::PreciseTimer, [&fired] { fired = true; });
  ASSERT_TRUE(waitFor([&] { return fired; }, delay + std::chrono::seconds(60)));
}

inline void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(content);
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets a file's modification time `seconds` before now.
inline void ageFile(const QString& path, qint64 seconds) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                               QFileDevice::FileModificationTime));
}

// True while the process exists and is not a zombie. Qt reaps its children
// in its signal handler, so false says nothing about whether the QProcess
// has seen the end yet: runningChildren does.
inline bool processRunning(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  QByteArray fields = stat.readAll();
  qsizetype close = fields.lastIndexOf(')');
  return close != -1 && close + 2 < fields.size() && fields[close + 2] != 'Z';
}

// How many child processes of `owner` run (or are starting) with this first
// argument. An Engine owns every process it starts, so unlike the fake's log,
// which a process writes only once it is under way, this is exact at once.
inline int runningChildren(const QObject& owner, const QString& command) {
  int count = 0;
  for (QProcess* process : owner.findChildren<QProcess*>()) {
    if (process->state() != QProcess::NotRunning && process->arguments().value(0) == command)
      ++count;
  }
  return count;
}

// A stand-in for the engine: a script named `tarn` in its own folder. Every
// run appends "<pid> run <arguments>" to calls.log, then:
//   status  prints the files status.NN.chunk in order, 50 ms apart, then
//           waits while status.hold exists;
//   disk    logs "<pid> nice <n>", waits while disk.hold exists, then copies
//           disk.storage.json (when there) to the state folder's storage.json;
//   watch   logs its nice value, prints "out <pid>" and "err <pid>" (on
//           standard error), and runs until stop.<pid> exists, logging
//           "<pid> exit"; a SIGTERM logs "<pid> TERM" and ends it;
//   ui      prints the start of the dashboard's address, waits while ui.hold
//           exists, prints the rest with the port in ui.port (none when the
//           file is missing), and runs until stop.<pid> exists; a SIGTERM
//           logs "<pid> TERM" and ends it.
// Every run that ends by itself logs "<pid> done <command>".
class FakeTarn {
 public:
  explicit FakeTarn(const QString& folder) : folder_(folder) {
    QDir().mkpath(folder_);
    QFile script(binary());
    EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(R"SCRIPT(#!/bin/sh
d=$(dirname "$0")
state="${XDG_STATE_HOME:-$HOME/.local/state}/tarn"
echo "$$ run $*" >> "$d/calls.log"
nice=$(cut -d' ' -f19 /proc/$$/stat)
case "$1" in
status)
  for f in "$d"/status.*.chunk; do
    [ -e "$f" ] || continue
    cat "$f"
    sleep 0.05
  done
  while [ -e "$d/status.hold" ]; do sleep 0.02; done
  ;;
disk)
  echo "$$ nice $nice" >> "$d/calls.log"
  while [ -e "$d/disk.hold" ]; do sleep 0.02; done
  if [ -e "$d/disk.storage.json" ]; then cp "$d/disk.storage.json" "$state/storage.json"; fi
  ;;
watch)
  trap 'echo "$$ TERM" >> "$d/calls.log"; exit 0' TERM
  echo "$$ nice $nice" >> "$d/calls.log"
  echo "out $$"
  echo "err $$" >&2
  while [ ! -e "$d/stop.$$" ]; do sleep 0.02; done
  echo "$$ exit" >> "$d/calls.log"
  ;;
ui)
  trap 'echo "$$ TERM" >> "$d/calls.log"; exit 0' TERM
  printf '\n  tarn ui  http://127.0.0.1:'
  while [ -e "$d/ui.hold" ]; do sleep 0.02; done
  sleep 0.1
  printf '%s/\n  measuring in the background\n\n' "$(cat "$d/ui.port" 2>/dev/null)"
  while [ ! -e "$d/stop.$$" ]; do sleep 0.02; done
  ;;
esac
echo "$$ done $1" >> "$d/calls.log"
)SCRIPT");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString binary() const { return folder_ + QStringLiteral("/tarn"); }
  QString path(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

  // What `status` prints, in pieces written 50 ms apart.
  void statusChunks(const std::vector<QByteArray>& chunks) const {
    for (size_t i = 0; i < chunks.size(); ++i) {
      writeFile(path(QStringLiteral("status.%1.chunk").arg(i, 2, 10, QLatin1Char('0'))), chunks[i]);
    }
  }
  // The port `ui` prints in its address.
  void uiPort(int port) const { writeFile(path(QStringLiteral("ui.port")), QByteArray::number(port)); }
  // Holds `status` or `disk` (after its output), or `ui` (in the middle of
  // its address), until release().
  void hold(const QString& command) const { writeFile(path(command + ".hold"), ""); }
  void release(const QString& command) const { QFile::remove(path(command + ".hold")); }
  // Makes the watcher with this pid exit by itself.
  void stopWatcher(qint64 pid) const { writeFile(path(QStringLiteral("stop.%1").arg(pid)), ""); }

  // The lines of calls.log, split at spaces.
  std::vector<QStringList> log() const {
    std::vector<QStringList> lines;
    for (const QByteArray& line : readFile(path("calls.log")).split('\n')) {
      if (!line.isEmpty()) lines.push_back(QString::fromUtf8(line).split(QLatin1Char(' ')));
    }
    return lines;
  }
  // The pids of the runs of `command`, in start order.
  std::vector<qint64> runs(const QString& command) const {
    std::vector<qint64> pids;
    for (const QStringList& line : log()) {
      if (line.size() >= 3 && line[1] == QLatin1String("run") && line[2] == command) {
        pids.push_back(line[0].toLongLong());
      }
    }
    return pids;
  }
  // Whether the run with this pid logged `event` (TERM, exit, done, ...);
  // `detail` is the word after it ("" for any).
  bool logged(qint64 pid, const QString& event, const QString& detail = QString()) const {
    for (const QStringList& line : log()) {
      if (line.size() >= 2 && line[0].toLongLong() == pid && line[1] == event &&
          (detail.isEmpty() || (line.size() >= 3 && line[2] == detail))) {
        return true;
      }
    }
    return false;
  }
  QString niceOf(qint64 pid) const {
    for (const QStringList& line : log()) {
      if (line.size() == 3 && line[0].toLongLong() == pid && line[1] == QLatin1String("nice")) {
        return line[2];
      }
    }
    return QString();
  }

  // Ends every run still going (holds released, watchers stopped) and waits
  // until none is left, so no test leaves a process behind.
  void finishAll() const {
    release(QStringLiteral("status"));
    release(QStringLiteral("disk"));
    release(QStringLiteral("ui"));
    std::vector<qint64> all;
    for (const QStringList& line : log()) {
      if (line.size() >= 2 && line[1] == QLatin1String("run")) all.push_back(line[0].toLongLong());
    }
    for (qint64 pid : all) stopWatcher(pid);
    EXPECT_TRUE(waitFor([&] {
      for (qint64 pid : all) {
        if (processRunning(pid)) return false;
      }
      return true;
    }));
    // Reaped children have their notices waiting: let the QProcess objects
    // take them and be deleted, so none is left over at exit.
    for (int turn = 0; turn < 5; ++turn) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

 private:
  QString folder_;
};

// A scratch world for an Engine: HOME, the state and configuration folders
// and QSettings inside one temp folder, and a fake tarn in its bin folder.
class ScratchHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home().toUtf8());
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    QDir().mkpath(home());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_.filePath("settings"));
  }
  void TearDown() override {
    fake_.finishAll();
    qputenv("HOME", savedHome_);
  }

  QString home() const { return root_.filePath("home"); }
  QString stateDir() const { return home() + QStringLiteral("/.local/state/tarn"); }
  QString statePath(const QString& name) const { return stateDir() + QLatin1Char('/') + name; }
  QString configFile() const { return home() + QStringLiteral("/.config/tarn/config.json"); }

  QTemporaryDir root_;
  QByteArray savedHome_;
  FakeTarn fake_{root_.filePath("bin")};
};

}  // namespace tarn::room::testing
