#include "runtime/progress_pump.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// A listener that holds its first delivery until released, and records
// everything it was given.
class heldListener {
 public:
  void operator()(const std::string& v) {
    std::unique_lock<std::mutex> lock(mu_);
    got_.push_back(v);
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [this] { return released_; });
  }
  bool awaitFirst() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kPatience, [this] { return !got_.empty(); });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> got_;  // guarded by mu_
  bool released_ = false;         // guarded by mu_
};

TEST(ProgressPump, KeptValuesAllArriveInOrderAndPlainOnesOnlyWhenLatest) {
  heldListener listener;
  progressPump<std::string> pump([&](const std::string& v) { listener(v); });
  pump.offer("start", /*keep=*/true);
  ASSERT_TRUE(listener.awaitFirst());
  // The listener is stalled: none of these waits for it.
  pump.offer("tick 1");
  pump.offer("step 1", /*keep=*/true);
  pump.offer("tick 2");
  pump.offer("tick 3");
  pump.offer("step 2", /*keep=*/true);
  pump.offer("step 3", /*keep=*/true);
  pump.offer("tick 4");
  pump.offer("tick 5");
  EXPECT_EQ(listener.got(), std::vector<std::string>{"start"});
  listener.release();
  pump.close();
  // tick 1 is older than step 1 and ticks 2 and 3 older than step 2: never
  // delivered after them.
  EXPECT_EQ(listener.got(), (std::vector<std::string>{"start", "step 1", "step 2", "step 3", "tick 5"}));

  // Closed: later values are dropped, and closing again changes nothing.
  pump.offer("late", /*keep=*/true);
  pump.close();
  EXPECT_EQ(listener.got().back(), "tick 5");
}

TEST(ProgressPump, AStalledListenerHoldsNoOfferingThread) {
  heldListener listener;
  progressPump<std::string> pump([&](const std::string& v) { listener(v); });
  pump.offer("first");
  ASSERT_TRUE(listener.awaitFirst());
  // Several threads offer many values while the listener is stalled; they
  // all get through long before the listener is released.
  std::vector<std::thread> offering;
  for (int t = 0; t < 4; t++) {
    offering.emplace_back([&pump, t] {
      for (int i = 0; i < 1000; i++) pump.offer(std::to_string(t) + ":" + std::to_string(i), i % 100 == 0);
    });
  }
  for (std::thread& th : offering) th.join();
  EXPECT_EQ(listener.got().size(), 1u);
  listener.release();
  pump.close();
  // The first value, forty kept ones and at most one plain value after them.
  const std::vector<std::string> got = listener.got();
  EXPECT_GE(got.size(), 41u);
  EXPECT_LE(got.size(), 42u);
}

TEST(ProgressPump, AListenerThatThrowsLosesOnlyThatValue) {
  std::vector<int> got;
  {
    progressPump<int> pump([&](const int& v) {
      if (v == 2) throw std::runtime_error("copy failed");
      got.push_back(v);
    });
    for (int v = 1; v <= 3; v++) pump.offer(v, /*keep=*/true);
  }  // the destructor delivers what is left
  EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

TEST(ProgressPump, CloseTellsTheFirstLostValuesError) {
  std::vector<int> got;
  progressPump<int> pump([&](const int& v) {
    if (v % 2 == 0) throw std::runtime_error("copy failed at " + std::to_string(v));
    got.push_back(v);
  });
  for (int v = 1; v <= 5; v++) pump.offer(v, /*keep=*/true);
  EXPECT_EQ(pump.close().message(), "copy failed at 2");
  EXPECT_EQ(got, (std::vector<int>{1, 3, 5}));

  progressPump<int> fine([](const int&) {});
  fine.offer(1, /*keep=*/true);
  EXPECT_TRUE(fine.close().ok());
}

TEST(LatestValue, HoldsTheLastStoreOrADefault) {
  latestValue<std::string> slot;
  EXPECT_EQ(slot.copy(), "");
  slot.store("a");
  slot.store("b");
  EXPECT_EQ(slot.copy(), "b");
  EXPECT_EQ(slot.copy(), "b");
}

}  // namespace
}  // namespace tarn
