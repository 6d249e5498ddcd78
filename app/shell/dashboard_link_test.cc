#include "shell/dashboard_link.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using namespace std::chrono_literals;
using testing::processRunning;
using testing::waitFor;

// A stand-in for tarn-room-dashboard: a shell script that logs each line it
// is sent and answers as `answer` (a shell snippet run for each line, with
// the line in $line) says.
class FakeDashboard {
 public:
  explicit FakeDashboard(const QString& answer) {
    QFile script(program());
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nwhile read -r line; do\n  echo \"$line\" >> '%2'\n%3\ndone\n")
                     .arg(path("pid"), path("got"), answer)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString program() const { return path("dashboard"); }
  QString path(const QString& name) const { return folder_.filePath(name); }
  QStringList got() const { return QString::fromUtf8(testing::readFile(path("got"))).split('\n', Qt::SkipEmptyParts); }
  qint64 pid() const { return testing::readFile(path("pid")).trimmed().toLongLong(); }

 private:
  QTemporaryDir folder_;
};

struct Seen {
  int shown = 0;
  int closed = 0;
  int rescans = 0;
  int quits = 0;
  QStringList failures;
};

Seen* follow(DashboardLink& link) {
  auto* seen = new Seen;
  QObject::connect(&link, &DashboardLink::shown, [seen] { ++seen->shown; });
  QObject::connect(&link, &DashboardLink::closed, [seen] { ++seen->closed; });
  QObject::connect(&link, &DashboardLink::rescanRequested, [seen] { ++seen->rescans; });
  QObject::connect(&link, &DashboardLink::quitRequested, [seen] { ++seen->quits; });
  QObject::connect(&link, &DashboardLink::failed, [seen](const QString& why) { seen->failures << why; });
  QObject::connect(&link, &QObject::destroyed, [seen] { delete seen; });
  return seen;
}

TEST(DashboardLinkTest, StartsOnFirstShowPassesTheTarnAndForwardsEvents) {
  FakeDashboard fake(R"(case "$line" in show*) echo shown; echo rescan;; esac)");
  DashboardLink link(fake.program(), "/opt/tarn/tarn", 10s);
  Seen* seen = follow(link);
  EXPECT_EQ(link.process(), nullptr);
  link.show("#free");
  ASSERT_NE(link.process(), nullptr);
  EXPECT_EQ(link.process()->arguments(), QStringList({"--tarn", "/opt/tarn/tarn"}));
  ASSERT_TRUE(waitFor([&] { return seen->shown == 1 && seen->rescans == 1; }));
  EXPECT_TRUE(link.isVisible());
  link.reload();
  link.show();  // the shell's read drops the space after an empty hash
  ASSERT_TRUE(waitFor([&] { return fake.got().size() == 3; }));
  EXPECT_EQ(fake.got(), QStringList({"show #free", "reload", "show"}));
  EXPECT_TRUE(seen->failures.isEmpty());
}

// A closed window's process is kept a while for a quick reopening, then
// ended, and its memory with it; a show meanwhile keeps it.
TEST(DashboardLinkTest, AClosedWindowsProcessEndsAfterItIsKeptWarm) {
  FakeDashboard fake(R"(case "$line" in show*) echo shown; echo closed;; esac)");
  // Far longer than the wait below: a busy machine that holds the test up
  // past the warm time would end the process before the second show.
  DashboardLink link(fake.program(), "tarn", 3s);
  Seen* seen = follow(link);
  link.show("#overview");
  ASSERT_TRUE(waitFor([&] { return seen->closed == 1; }));
  EXPECT_FALSE(link.isVisible());
  const qint64 pid = fake.pid();
  testing::runTimersStartedBefore(300ms);
  link.show("#large");  // within the warm time: the same process
  ASSERT_TRUE(waitFor([&] { return seen->closed == 2; }));
  EXPECT_EQ(fake.pid(), pid);
  ASSERT_TRUE(waitFor([&] { return !processRunning(pid); }, 30s));
  EXPECT_EQ(link.process(), nullptr);
  EXPECT_TRUE(seen->failures.isEmpty());  // ended by the link: no failure
}

TEST(DashboardLinkTest, AProcessThatEndsByItselfIsAFailureUnlessItAskedToQuit) {
  struct Case {
    const char* name;
    const char* answer;
    QString failure;  // empty: none
    int quits;
  };
  const Case cases[] = {
      {"ends before its window showed", "exit 1", DashboardLink::kCouldNotOpen, 0},
      {"killed after its window showed", "echo shown; sleep 0.3; kill -9 $$", DashboardLink::kStopped, 0},
      {"the menu's Quit", "echo quit; exit 0", QString(), 1},
      {"ends while its window is closed", "echo shown; echo closed; sleep 0.3; kill -9 $$", QString(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDashboard fake(QString::fromLatin1(c.answer));
    DashboardLink link(fake.program(), "tarn", 10s);
    Seen* seen = follow(link);
    link.show("#overview");
    ASSERT_TRUE(waitFor([&] { return link.process() == nullptr; }, 30s));
    testing::runTimersStartedBefore(100ms);
    EXPECT_EQ(seen->failures, c.failure.isEmpty() ? QStringList() : QStringList{c.failure});
    EXPECT_EQ(seen->quits, c.quits);
    EXPECT_FALSE(link.isVisible());
  }
}

TEST(DashboardLinkTest, AMissingProgramIsAFailure) {
  DashboardLink link("/nonexistent/tarn-room-dashboard", "tarn", 10s);
  Seen* seen = follow(link);
  link.show("#overview");
  ASSERT_TRUE(waitFor([&] { return !seen->failures.isEmpty(); }));
  EXPECT_EQ(seen->failures, QStringList{DashboardLink::kCouldNotOpen});
  EXPECT_EQ(link.process(), nullptr);
}

}  // namespace
}  // namespace tarn::room
