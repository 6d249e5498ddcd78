// The one-copy guard as a user meets it: the built tarn-room launched as
// nobody (a user of its own, as under `sudo -u nobody`), in a home of its
// own and without $XDG_RUNTIME_DIR, while another user (root, that runs
// these tests) has been at /tmp first.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

constexpr uid_t kNobody = 65534;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

struct stat lstatOf(const QString& path) {
  struct stat info {};
  ::lstat(encoded(path).constData(), &info);
  return info;
}

// The inode of the guard's socket in `folder`, 0 when there is none.
ino_t socketIn(const QString& folder) {
  for (const QString& name : QDir(folder).entryList({QStringLiteral("tarn-room-*")}, QDir::System)) {
    const struct stat info = lstatOf(folder + '/' + name);
    if (S_ISSOCK(info.st_mode)) return info.st_ino;
  }
  return 0;
}

// Whatever is at `path` goes, a folder with what is in it, a link alone.
void removeAt(const QString& path) {
  if (S_ISDIR(lstatOf(path).st_mode)) QDir(path).removeRecursively();
  else QFile::remove(path);
}

bool stopped(qint64 pid) {
  const QByteArray fields = testing::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = fields.lastIndexOf(')');
  return close != -1 && close + 2 < fields.size() && fields[close + 2] == 'T';
}

class TarnRoomAsNobodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to launch as nobody";
    const QString built = qEnvironmentVariable("TARN_ROOM");
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << "TARN_ROOM: " << built.toStdString();
    ASSERT_TRUE(root_.isValid());
    ASSERT_EQ(::chmod(encoded(root_.path()).constData(), 0755), 0);
    // A copy nobody can reach, wherever the build lies. No `tarn` beside
    // it: the engine link stays idle, which the guard does not mind.
    ASSERT_TRUE(QFile::copy(built, program()));
    ASSERT_EQ(::chmod(encoded(program()).constData(), 0755), 0);
    // Welcomed: no dashboard at launch.
    testing::writeFile(home() + "/.config/tarn/tarn-room.conf", "[General]\nwelcomed=true\n");
    for (const QString& path : {home(), home() + "/.config", home() + "/.config/tarn",
                                home() + "/.config/tarn/tarn-room.conf"}) {
      ASSERT_EQ(::chown(encoded(path).constData(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(encoded(home()).constData(), 0700), 0);
  }
  void TearDown() override {
    for (const auto& copy : copies_) {
      if (copy->state() == QProcess::NotRunning) continue;
      ::kill(copy->processId(), SIGCONT);
      copy->terminate();
      if (!copy->waitForFinished(60'000)) copy->kill();
    }
  }

  QString home() const { return root_.filePath("home"); }
  QString program() const { return root_.filePath("tarn-room"); }
  QString guardFolder() const { return home() + "/.cache/tarn-room"; }

  // A launch as a user makes it, from a terminal under sudo.
  QProcess& launch() {
    auto copy = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment.remove(name);
    }
    environment.insert("HOME", home());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    copy->setProcessEnvironment(environment);
    copy->setWorkingDirectory(home());
    copy->setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(126);
      }
    });
    copy->start(program(), {});
    EXPECT_TRUE(copy->waitForStarted(60'000));
    copies_.push_back(std::move(copy));
    return *copies_.back();
  }
  static bool running(const QProcess& copy) { return copy.state() != QProcess::NotRunning; }
  // Ended by itself, with status 0.
  static bool endedWell(const QProcess& copy) {
    return !running(copy) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
  }
  void endAll() {
    for (const auto& copy : copies_) {
      if (!running(*copy)) continue;
      copy->terminate();
      EXPECT_TRUE(copy->waitForFinished(60'000));
    }
  }

  QTemporaryDir root_;
  std::vector<std::unique_ptr<QProcess>> copies_;
};

// Whatever another user made first where the guard once went in /tmp, two
// launches 2 s apart give one copy: one of them hands over to the other
// and ends with 0. The guard is in the user's own cache folder, and what
// was planted is neither changed nor followed.
TEST_F(TarnRoomAsNobodyTest, OneCopyWhateverAnotherUserPlantsInTmp) {
  const QString planted = QStringLiteral("/tmp/tarn-room-%1").arg(kNobody);
  const QString theirs = root_.filePath("theirs");
  const QString ours = root_.filePath("ours");
  ASSERT_TRUE(QDir().mkdir(theirs));
  ASSERT_EQ(::chmod(encoded(theirs).constData(), 0700), 0);
  ASSERT_TRUE(QDir().mkdir(ours));
  ASSERT_EQ(::chmod(encoded(ours).constData(), 0700), 0);
  ASSERT_EQ(::chown(encoded(ours).constData(), kNobody, kNobody), 0);
  const auto folder = [&](mode_t mode) {
    ASSERT_EQ(::mkdir(encoded(planted).constData(), 0700), 0);
    ASSERT_EQ(::chmod(encoded(planted).constData(), mode), 0);
  };
  const auto link = [&](const QString& to) { ASSERT_TRUE(QFile::link(to, planted)); };
  struct Plant {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Plant> plants = {
      {"their folder", [&] { folder(0700); }},
      {"their folder open to all", [&] { folder(0777); }},
      {"a link to their folder", [&] { link(theirs); }},
      {"a link to a private folder of the user's", [&] { link(ours); }},
      {"their file", [&] { testing::writeFile(planted, "theirs"); }},
      {"a dangling link", [&] { link(root_.filePath("gone")); }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    removeAt(planted);
    plant.make();
    const struct stat before = lstatOf(planted);
    const QString target = QFile::symLinkTarget(planted);

    QProcess& first = launch();
    waitFor([] { return false; }, 2s);
    QProcess& second = launch();
    // Either may be the one that stays: on a busy machine the second can
    // claim before the first, which then hands over to it.
    EXPECT_TRUE(waitFor([&] { return !running(first) || !running(second); }, 60s));
    const int copies = running(first) + running(second);
    std::printf("launch table: %s -> %d %s running\n", plant.what, copies, copies == 1 ? "copy" : "copies");
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(endedWell(first) || endedWell(second))
        << first.readAllStandardError().toStdString() << second.readAllStandardError().toStdString();

    const struct stat guard = lstatOf(guardFolder());
    EXPECT_EQ(guard.st_mode, S_IFDIR | 0700);
    EXPECT_EQ(guard.st_uid, kNobody);
    EXPECT_NE(socketIn(guardFolder()), 0u);
    const struct stat after = lstatOf(planted);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(QFile::symLinkTarget(planted), target);
    EXPECT_FALSE(QFileInfo::exists(ours + "/" + QFileInfo(planted).fileName())) << "followed";
    EXPECT_TRUE(QDir(ours).isEmpty() && QDir(theirs).isEmpty()) << "followed";
    endAll();
  }
  removeAt(planted);
}

// A first copy stopped with SIGSTOP loses its name to the next launch.
// Once continued it finds out, hands "show" to the new copy and quits by
// itself as its Quit item would, so one copy runs: the new one, still
// holding the guard.
TEST_F(TarnRoomAsNobodyTest, ACopyTakenOverWhileStoppedStepsAside) {
  QProcess& old = launch();
  ino_t oldSocket = 0;
  ASSERT_TRUE(waitFor([&] { return (oldSocket = socketIn(guardFolder())) != 0; }, 60s));
  ASSERT_EQ(::kill(old.processId(), SIGSTOP), 0);
  ASSERT_TRUE(waitFor([&] { return stopped(old.processId()); }, 60s));

  // The launch waits a second for an answer, then takes the name.
  QProcess& taker = launch();
  ino_t newSocket = 0;
  ASSERT_TRUE(waitFor([&] { return (newSocket = socketIn(guardFolder())) != 0 && newSocket != oldSocket; }, 60s));
  // Up and answering: a launch now hands over to it.
  QProcess& probe = launch();
  ASSERT_TRUE(waitFor([&] { return !running(probe); }, 60s));
  ASSERT_TRUE(endedWell(probe)) << probe.readAllStandardError().toStdString();
  ASSERT_TRUE(running(old));
  ASSERT_TRUE(running(taker));

  const auto continued = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(old.processId(), SIGCONT), 0);
  // The promise is a few seconds; the room is for a busy machine. Nothing
  // but the takeover ends it: no signal is sent to it.
  EXPECT_TRUE(waitFor([&] { return !running(old); }, 60s));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - continued;
  std::printf("the stopped copy ended %.2f s after SIGCONT\n", took.count());
  const QByteArray said = old.readAllStandardError();
  EXPECT_TRUE(endedWell(old)) << said.toStdString();
  EXPECT_TRUE(said.contains("a later copy took over")) << said.toStdString();
  EXPECT_TRUE(running(taker));
  EXPECT_EQ(socketIn(guardFolder()), newSocket);
}

}  // namespace
}  // namespace tarn::room
