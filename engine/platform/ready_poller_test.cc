#include "platform/ready_poller.h"

#include <cerrno>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/procs.h"

namespace tarn::platform {
namespace {

// The tag ready within `timeoutMs`, or 0 when none is.
uint64_t readyTag(readyPoller& poller, int timeoutMs) {
  uint64_t tag = 0;
  bool got = false;
  EXPECT_EQ(poller.waitOne(timeoutMs, &tag, &got), 0);
  return got ? tag : 0;
}

TEST(ReadyPoller, ReportsReadyTagsAndOnceOnlyUntilWatchedAgain) {
  readyPoller poller;
  ASSERT_EQ(poller.open(), 0);
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  uniqueFd reader(fds[0]), writer(fds[1]);
  ASSERT_EQ(poller.watchNumber(reader.get(), 7, /*once=*/true), 0);
  EXPECT_EQ(poller.watchNumber(reader.get(), 8, /*once=*/true), EEXIST);
  EXPECT_EQ(readyTag(poller, 0), 0u);

  ASSERT_EQ(writeAll(writer.get(), "x"), 0);
  EXPECT_EQ(readyTag(poller, 1000), 7u);
  // Still readable, but reported once only.
  EXPECT_EQ(readyTag(poller, 0), 0u);
  ASSERT_EQ(poller.rewatchNumber(reader.get(), 8, /*once=*/true), 0);
  EXPECT_EQ(readyTag(poller, 1000), 8u);

  poller.unwatch(reader.get());
  EXPECT_EQ(poller.rewatchNumber(reader.get(), 7, /*once=*/true), ENOENT);
}

TEST(ReadyPoller, WakeEventFromAnotherThreadStaysReady) {
  readyPoller poller;
  ASSERT_EQ(poller.open(), 0);
  uniqueFd wakeFd;
  ASSERT_EQ(makeWakeEvent(&wakeFd), 0);
  ASSERT_EQ(poller.watchNumber(wakeFd.get(), 3, /*once=*/false), 0);
  EXPECT_EQ(readyTag(poller, 0), 0u);
  std::thread waker([&] { wake(wakeFd.get()); });
  EXPECT_EQ(readyTag(poller, 5000), 3u);
  waker.join();
  wake(wakeFd.get());
  EXPECT_EQ(readyTag(poller, 0), 3u);
}

TEST(ReadyPoller, NumberedTagsGoToOneOfManyWaitersAndArePassedOn) {
  readyPoller poller;
  ASSERT_EQ(poller.open(), 0);
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  uniqueFd reader(fds[0]), writer(fds[1]);
  uniqueFd wakeFd;
  ASSERT_EQ(makeWakeEvent(&wakeFd), 0);
  // Numbers past what a pointer of a small tag would be, kept whole.
  constexpr uint64_t kPipe = uint64_t{1} << 40, kWake = 1;
  ASSERT_EQ(poller.watchNumber(reader.get(), kPipe, /*once=*/true), 0);
  ASSERT_EQ(poller.watchNumber(wakeFd.get(), kWake, /*once=*/false), 0);
  EXPECT_EQ(poller.rewatchNumber(writer.get(), 7, true), ENOENT);

  uint64_t tag = 0;
  bool got = true;
  EXPECT_EQ(poller.waitOne(0, &tag, &got), 0);
  EXPECT_FALSE(got);

  // Several threads wait at once; a descriptor watched once goes to one of
  // them, and the rest wait on.
  constexpr int kWaiters = 4;
  std::atomic<int> pipeReports{0}, wakeReports{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; i++) {
    waiters.emplace_back([&] {
      while (true) {
        uint64_t t = 0;
        bool g = false;
        if (poller.waitOne(5000, &t, &g) != 0 || !g) return;
        if (t == kPipe) pipeReports++;
        if (t == kWake) {
          wakeReports++;
          // Passed on, so that every waiter already blocked sees it too.
          EXPECT_EQ(poller.rewatchNumber(wakeFd.get(), kWake, /*once=*/false), 0);
          return;
        }
      }
    });
  }
  ASSERT_EQ(writeAll(writer.get(), "x"), 0);
  while (pipeReports == 0) std::this_thread::yield();
  wake(wakeFd.get());
  for (auto& w : waiters) w.join();
  EXPECT_EQ(pipeReports, 1);
  EXPECT_EQ(wakeReports, kWaiters);

  // Watched once more, the pipe, still readable, is reported again.
  ASSERT_EQ(poller.rewatchNumber(reader.get(), kPipe, /*once=*/true), 0);
  poller.unwatch(wakeFd.get());
  EXPECT_EQ(poller.waitOne(1000, &tag, &got), 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(tag, kPipe);
}

TEST(ReadyPoller, WaitReadableOnOneDescriptor) {
  uniqueFd wakeFd;
  ASSERT_EQ(makeWakeEvent(&wakeFd), 0);
  EXPECT_EQ(waitReadable(wakeFd.get(), 0), ETIMEDOUT);
  EXPECT_EQ(waitReadable(wakeFd.get(), 10), ETIMEDOUT);
  wake(wakeFd.get());
  EXPECT_EQ(waitReadable(wakeFd.get(), -1), 0);
}

TEST(ReadyPoller, WaitReadableUnlessStoppedGivesUpAtTheStop) {
  uniqueFd data, stop;
  ASSERT_EQ(makeWakeEvent(&data), 0);
  ASSERT_EQ(makeWakeEvent(&stop), 0);
  EXPECT_EQ(waitReadableUnless(data.get(), stop.get(), 10), ETIMEDOUT);
  std::thread stopper([&] { wake(stop.get()); });
  EXPECT_EQ(waitReadableUnless(data.get(), stop.get(), -1), ECANCELED);
  stopper.join();
  // The stop wins even over something to read.
  wake(data.get());
  EXPECT_EQ(waitReadableUnless(data.get(), stop.get(), -1), ECANCELED);
  uniqueFd never;
  ASSERT_EQ(makeWakeEvent(&never), 0);
  EXPECT_EQ(waitReadableUnless(data.get(), never.get(), -1), 0);
}

}  // namespace
}  // namespace tarn::platform
