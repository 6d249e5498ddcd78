#include "platform/ready_poller.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/procs.h"

namespace tarn::platform {
namespace {

// The tags ready within `timeoutMs`.
std::vector<void*> readyTags(readyPoller& poller, int timeoutMs) {
  void* tags[8];
  size_t n = 0;
  EXPECT_EQ(poller.wait(tags, 8, timeoutMs, &n), 0);
  return std::vector<void*>(tags, tags + n);
}

TEST(ReadyPoller, ReportsReadyTagsAndOnceOnlyUntilWatchedAgain) {
  readyPoller poller;
  ASSERT_EQ(poller.open(), 0);
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  uniqueFd reader(fds[0]), writer(fds[1]);
  int tag = 0, other = 0;
  ASSERT_EQ(poller.watch(reader.get(), &tag, /*once=*/true), 0);
  EXPECT_EQ(poller.watch(reader.get(), &other, /*once=*/true), EEXIST);
  EXPECT_TRUE(readyTags(poller, 0).empty());

  ASSERT_EQ(writeAll(writer.get(), "x"), 0);
  EXPECT_EQ(readyTags(poller, 1000), std::vector<void*>{&tag});
  // Still readable, but reported once only.
  EXPECT_TRUE(readyTags(poller, 0).empty());
  ASSERT_EQ(poller.rewatch(reader.get(), &other), 0);
  EXPECT_EQ(readyTags(poller, 1000), std::vector<void*>{&other});

  poller.unwatch(reader.get());
  EXPECT_EQ(poller.rewatch(reader.get(), &tag), ENOENT);
}

TEST(ReadyPoller, WakeEventFromAnotherThreadStaysReady) {
  readyPoller poller;
  ASSERT_EQ(poller.open(), 0);
  uniqueFd wakeFd;
  ASSERT_EQ(makeWakeEvent(&wakeFd), 0);
  int tag = 0;
  ASSERT_EQ(poller.watch(wakeFd.get(), &tag, /*once=*/false), 0);
  EXPECT_TRUE(readyTags(poller, 0).empty());
  std::thread waker([&] { wake(wakeFd.get()); });
  EXPECT_EQ(readyTags(poller, 5000), std::vector<void*>{&tag});
  waker.join();
  wake(wakeFd.get());
  EXPECT_EQ(readyTags(poller, 0), std::vector<void*>{&tag});
}

}  // namespace
}  // namespace tarn::platform
