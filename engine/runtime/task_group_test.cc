/*
 * Tests how runCaught turns throws into errors, and how a task group waits for tasks, reports each
 * failure once in start order, runs tasks concurrently and drops captures before wait returns.
 */
#include "runtime/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarn {
namespace {

TEST(RunCaught, TurnsWhatIsThrownIntoAnError) {
  struct thrower {
    const char* name;
    std::function<void()> fn;
    std::string want;  // "" for success
  };
  // For bad_alloc the library's own what() text is expected, since runCaught keeps any non-empty
  // message and substitutes only for empty ones.
  const thrower cases[] = {
      {"returns", [] {}, ""},
      {"runtime error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"empty message", [] { throw std::runtime_error(""); }, "unexpected failure"},
      {"not an exception", [] { throw 42; }, "unexpected failure"},
  };
  for (const thrower& c : cases) {
    EXPECT_EQ(runCaught(c.fn).message(), c.want) << c.name;
  }
}

TEST(TaskGroup, WaitsForEveryTaskAndNamesTheOnesThatThrew) {
  std::atomic<int> ran{0};
  taskGroup group;
  for (int i = 0; i < 6; i++) {
    group.start([&ran, i] {
      ran++;
      // Of i from 0 to 5, only 1 and 4 satisfy i % 3 == 1, so two tasks fail and sorting puts 1
      // first.
      if (i % 3 == 1) throw std::runtime_error("task " + std::to_string(i));
    });
  }
  const std::vector<taskFailure> failed = group.wait();
  EXPECT_EQ(ran.load(), 6);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].task, 1u);
  EXPECT_EQ(failed[0].err.message(), "task 1");
  EXPECT_EQ(failed[1].task, 4u);
  EXPECT_EQ(failed[1].err.message(), "task 4");
  // Each failure is handed over once.
  EXPECT_TRUE(group.wait().empty());
}

TEST(TaskGroup, TasksRunAtTheSameTime) {
  // Each task waits for the other: run one after another they never end.
  std::atomic<int> arrived{0};
  auto meet = [&arrived] {
    arrived++;
    while (arrived.load() < 2) std::this_thread::yield();
  };
  // Run one after the other, the first meet would spin forever, so returning at all shows two
  // threads ran together.
  EXPECT_TRUE(runTogether({meet, meet}).empty());
}

TEST(TaskGroup, TryStartAndTheDestructorWait) {
  std::atomic<bool> done{false};
  {
    taskGroup group;
    // The destructor at the closing brace waits, so done is true afterwards despite the 20 ms
    // sleep.
    EXPECT_TRUE(group.tryStart([&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    }));
  }
  EXPECT_TRUE(done.load());
}

TEST(TaskGroup, DropsATaskBeforeTheWaiterHearsItEnded) {
  // The last copy of the task's capture goes with the task, before wait
  // returns.
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  taskGroup group;
  group.start([held = std::move(held)] {});
  (void)group.wait();
  // finish clears the task before decrementing running_, so the lambda's shared_ptr copy is gone
  // before wait returns.
  EXPECT_TRUE(watch.expired());
}

TEST(RunTogether, ReportsFailuresInJobOrder) {
  const std::vector<taskFailure> failed = runTogether({
      [] { throw std::logic_error("first"); },
      [] {},
      [] { throw std::logic_error("third"); },
  });
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].task, 0u);
  EXPECT_EQ(failed[0].err.message(), "first");
  EXPECT_EQ(failed[1].task, 2u);
  EXPECT_EQ(failed[1].err.message(), "third");
}

}  // namespace
}  // namespace tarn
