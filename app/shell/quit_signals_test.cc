#include "shell/quit_signals.h"

#include <signal.h>

#include <QCoreApplication>
#include <QTimer>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

// A logout (SIGHUP), `kill` (SIGTERM) and Ctrl-C (SIGINT) reach the event
// loop as a quit instead of ending the process on the spot.
TEST(QuitOnSignalsTest, SignalsReachTheEventLoop) {
  QuitOnSignals quit;
  ASSERT_TRUE(quit.installed());
  bool quitting = false;
  QObject context;  // the connection ends with the test
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] { quitting = true; });
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::vector<int> received;
    auto connection = QObject::connect(&quit, &QuitOnSignals::received, [&](int got) { received.push_back(got); });
    ASSERT_EQ(raise(signal), 0);  // the process lives on
    EXPECT_TRUE(testing::waitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{signal});
    QObject::disconnect(connection);
  }
  // Outside exec() a quit does nothing; the app's exec() returns.
  EXPECT_FALSE(quitting);
}

TEST(QuitOnSignalsTest, QuitEndsTheEventLoop) {
  QuitOnSignals quit;
  QTimer::singleShot(0, [] { raise(SIGTERM); });
  QTimer guard;  // a failing test ends too
  guard.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  guard.start(60'000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(timedOut);
}

}  // namespace
}  // namespace tarn::room
