/*
 * Drives a DashboardHost through two pipes as the tray would. send() writes commands into one
 * pipe. told() drains events from the other into heard_ and splits them into lines, so each call
 * returns every event since the start. The reading pipe is non-blocking, so told() returns what is
 * there instead of waiting.
 */
#include "dashboard/dashboard_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <QMainWindow>

#include <gtest/gtest.h>

#include "dashboard/dashboard_testing.h"
#include "popover/app_menu.h"

namespace tarn::room::testing {
namespace {

using namespace std::chrono_literals;

// The host between two pipes, as the tray app's link drives it.
class DashboardHostTest : public DashboardFixture {
 protected:
  void SetUp() override {
    DashboardFixture::SetUp();
    ASSERT_EQ(::pipe2(toHost_, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromHost_, O_CLOEXEC | O_NONBLOCK), 0);
    host_ = std::make_unique<DashboardHost>(dashboard(), toHost_[0], fromHost_[1]);
  }
  void TearDown() override {
    host_.reset();
    // The host, whose notifier watches toHost_[0], goes before its descriptors close.
    for (int fd : {toHost_[0], toHost_[1], fromHost_[0], fromHost_[1]}) ::close(fd);
    DashboardFixture::TearDown();
  }

  void send(const QByteArray& line) { ASSERT_EQ(::write(toHost_[1], line.constData(), line.size()), line.size()); }
  // Every line the host has told so far.
  QStringList told() {
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fromHost_[0], buffer, sizeof buffer)) > 0) heard_.append(buffer, got);
    return QString::fromUtf8(heard_).split('\n', Qt::SkipEmptyParts);
  }

  int toHost_[2] = {-1, -1};
  int fromHost_[2] = {-1, -1};
  QByteArray heard_;
  std::unique_ptr<DashboardHost> host_;
};

TEST_F(DashboardHostTest, ShowsAtTheHashAndTellsShownClosedAndRescan) {
  // A command may come in pieces.
  send("show #la");
  send("rge\n");
  ASSERT_TRUE(waitFor([&] { return told() == QStringList{"shown"}; }, 120s)) << told().join('|').toStdString();
  ASSERT_TRUE(waitFor([&] { return url().startsWith(pages_.address()) && url().endsWith("#large"); }, 120s))
      << url().toStdString();
  EXPECT_TRUE(dashboard().isVisible());

  AppMenuTarget::shared().rescan();
  dashboard().window()->close();
  // Events keep the order they happened in.
  EXPECT_EQ(told(), QStringList({"shown", "rescan", "closed"}));
  EXPECT_FALSE(dashboard().base());

  send("show\n");  // an empty hash; the page's process already runs
  // The fourth line is the new "shown"; with the page already loaded, it does not wait for another
  // load.
  ASSERT_TRUE(waitFor([&] { return told().size() == 4; }));
  EXPECT_EQ(told().back(), "shown");
  EXPECT_TRUE(dashboard().isVisible());
}

}  // namespace
}  // namespace tarn::room::testing
