#include "runtime/state.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "lock_meddler.h"
#include "platform/fs.h"
#include "runtime/state_testing.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::StateTest;

TEST_F(StateTest, WritesRecreateFolderWithModes) {
  ASSERT_FALSE(stateWriteJSON("doc.json", std::vector<std::string>{"a"}));
  EXPECT_EQ(modeOf(dir_.path() + "/state/tarn"), 0700u);
  EXPECT_EQ(modeOf(file("doc.json")), 0600u);
  EXPECT_EQ(testing::readFile(file("doc.json")), "[\n  \"a\"\n]\n");
  stateAppendJSONL("log.jsonl", std::map<std::string, int64_t>{{"b", 2}, {"a", 1}});
  stateAppendJSONL("log.jsonl", std::map<std::string, int64_t>{{"c", 3}});
  EXPECT_EQ(testing::readFile(file("log.jsonl")), "{\"a\":1,\"b\":2}\n{\"c\":3}\n");
  EXPECT_EQ(modeOf(file("log.jsonl")), 0600u);
}

// What one try of a lock without waiting came to (an exit status, for
// tries in a child process).
enum tryOutcome { kHeld = 0, kHeldElsewhere = 1, kNoLock = 2, kNotNobody = 3 };

tryOutcome tryLock(const std::string& name) {
  auto lock = stateLock(name, /*wait=*/false);
  if (!lock.ok()) return kNoLock;
  return *lock ? kHeld : kHeldElsewhere;
}

int tryInChild(const std::string& name) {
  return testing::reapExitCode(testing::forkRunning([name] { return tryLock(name); }));
}

int tryInChildAsNobody(const std::string& name) {
  return testing::reapExitCode(
      testing::forkRunning([name] { return testing::becomeNobody() ? tryLock(name) : kNotNobody; }));
}

TEST_F(StateTest, LockIsExclusiveAcrossProcesses) {
  auto held = stateLock("watch.lock", /*wait=*/false);
  ASSERT_TRUE(held.ok() && *held);
  // A second open file description conflicts even in a child process.
  EXPECT_EQ(tryInChild("watch.lock"), kHeldElsewhere);
  (**held)();
  EXPECT_EQ(tryLock("watch.lock"), kHeld);
}

TEST_F(StateTest, ALinkedStateFolderIsNeverUsed) {
  const std::string elsewhere = dir_.path() + "/elsewhere";
  testing::makeDirs(elsewhere);
  ASSERT_EQ(testing::setPathMode(elsewhere, 0755), 0);
  testing::makeDirs(dir_.path() + "/state");
  ASSERT_EQ(testing::makeSymlink(elsewhere, (dir_.path() + "/state/tarn")), 0);

  EXPECT_EQ(stateWriteJSON("doc.json", std::vector<std::string>{"a"}).message(), dir_.path() + "/state/tarn: is a symbolic link");
  // No lock can be had, and the caller is told why.
  EXPECT_EQ(stateLock("watch.lock", /*wait=*/false).err().message(), dir_.path() + "/state/tarn: is a symbolic link");
  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"a", 1}});
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(modeOf(elsewhere), 0755u);
}

// The folder is opened once and kept, but only while it is still the
// folder at its path: once moved away, replaced by a link or made anew,
// nothing more goes into the folder that was kept.
TEST_F(StateTest, TheKeptFolderIsDroppedOnceItsPathNamesAnother) {
  const std::string state = dir_.path() + "/state/tarn";
  const std::string moved = dir_.path() + "/state/moved";
  const std::string elsewhere = dir_.path() + "/elsewhere";
  testing::makeDirs(elsewhere);
  ASSERT_FALSE(stateWriteJSON("doc.json", 1));
  auto first = keptStateDir(/*create=*/false);
  auto again = keptStateDir(/*create=*/true);
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(first->get(), again->get()) << "opened once";

  ASSERT_EQ(::rename(state.c_str(), moved.c_str()), 0);
  ASSERT_EQ(testing::makeSymlink(elsewhere, state), 0);
  EXPECT_EQ(stateWriteJSON("doc.json", 2).message(), state + ": is a symbolic link");
  EXPECT_FALSE(stateReadDocument("doc.json"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(testing::readFile(moved + "/doc.json"), "1\n");

  ASSERT_EQ(testing::removeFile(state), 0);
  ASSERT_FALSE(stateWriteJSON("doc.json", 3));
  EXPECT_EQ(testing::readFile(state + "/doc.json"), "3\n");
  // Removed and made again, perhaps with the same inode number.
  std::filesystem::remove_all(state);
  testing::makeDirs(state);
  ASSERT_FALSE(stateWriteJSON("doc.json", 4));
  EXPECT_EQ(testing::readFile(state + "/doc.json"), "4\n");
  EXPECT_EQ(testing::readFile(moved + "/doc.json"), "1\n");
}

TEST_F(StateTest, AShortAppendIsCutBack) {
  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"first", 1}});
  const std::string before = testing::readFile(file("ledger.jsonl"));
  // A file size limit makes the next write short, as a full disk does.
  {
    testing::FileSizeLimit limit(before.size() + 5);
    ASSERT_TRUE(limit.ok());
    stateAppendJSONL("ledger.jsonl", std::map<std::string, std::string>{{"second", std::string(100, 'x')}});
  }

  EXPECT_EQ(testing::readFile(file("ledger.jsonl")), before);
  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"third", 3}});
  EXPECT_EQ(testing::readFile(file("ledger.jsonl")), before + "{\"third\":3}\n");
}

TEST_F(StateTest, FreeLockTurnsASecondFreeAway) {
  auto held = stateLockFree();
  ASSERT_TRUE(held.ok() && *held);
  EXPECT_EQ(tryInChild("free.lock"), kHeldElsewhere);
  EXPECT_EQ(tryLock("free.lock"), kHeldElsewhere);  // another holder in the same process too
  (**held)();
  EXPECT_EQ(tryLock("free.lock"), kHeld);
}

// A lock file that cannot be used: the state folder's own lock stands in,
// and keeps out another holder of the name in this process and every
// holder of any name in other processes, until it is let go. What stands
// where the lock file should be is left as it is.
TEST_F(StateTest, AnUnusableLockFileLocksTheStateFolderInstead) {
  const std::string elsewhere = dir_.path() + "/elsewhere";
  const std::string released = dir_.path() + "/released";
  const struct {
    const char* name;
    std::function<void()> plant;
    uint32_t kind;  // what stays there, as the type bits of its mode
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(testing::makeFifo(file("work.lock")), 0); }, 0010000},
      {"a link", [&] { ASSERT_EQ(testing::makeSymlink(elsewhere, file("work.lock")), 0); }, testing::kModeSymlink},
      {"a folder", [&] { testing::makeDirs(file("work.lock")); }, 0040000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() + "/state");
    std::filesystem::remove(released);
    testing::writeFile(elsewhere, "theirs", 0644);
    testing::makeDirs(dir_.path() + "/state/tarn");
    c.plant();

    auto held = stateLock("work.lock", /*wait=*/false);
    ASSERT_TRUE(held.ok()) << held.err().message();
    ASSERT_TRUE(*held);
    EXPECT_EQ(tryInChild("work.lock"), kHeldElsewhere);
    EXPECT_EQ(tryInChild("other.lock"), kHeldElsewhere);
    EXPECT_EQ(std::async(std::launch::async, [] { return tryLock("work.lock"); }).get(), kHeldElsewhere);

    // One that waits gets it once it is let go, not before.
    const pid_t waiter = testing::forkRunning([&] {
      auto lock = stateLock("work.lock", /*wait=*/true);
      if (!lock.ok() || !*lock) return 1;
      return testing::pathExists(released) ? 0 : 2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to start waiting
    testing::writeFile(released, "");
    (**held)();
    EXPECT_EQ(testing::reapExitCode(waiter), 0);
    EXPECT_EQ(tryInChild("work.lock"), kHeld);

    platform::fileStat st;
    ASSERT_EQ(testing::lstatPath(file("work.lock"), &st), 0);
    EXPECT_EQ(st.mode & 0170000, c.kind);
    EXPECT_EQ(testing::readFile(elsewhere), "theirs");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
  }
}

// Another process of the user removes the lock file, or puts a new one in
// its place, while holders in several processes take turns with it: no two
// of them ever hold it at once, so no count goes missing.
TEST_F(StateTest, ALockFileRemovedOrReplacedMeanwhileStillKeepsHoldersApart) {
  constexpr int kHolders = 8;
  constexpr int kTurns = 60;
  for (const testing::meddling how : {testing::meddling::remove, testing::meddling::replace}) {
    SCOPED_TRACE(testing::nameOf(how));
    std::filesystem::remove_all(dir_.path() + "/state");
    testing::makeDirs(dir_.path() + "/state/tarn");
    const std::string count = dir_.path() + "/count", go = dir_.path() + "/go";
    testing::writeFile(count, "0");
    std::filesystem::remove(go);

    std::vector<pid_t> holders;
    for (int i = 0; i < kHolders; i++) {
      holders.push_back(testing::forkRunning([&] {
        while (!testing::pathExists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int turn = 0; turn < kTurns; turn++) {
          auto lock = stateLock("work.lock", /*wait=*/true);
          if (!lock.ok() || !*lock) return 1;
          const long n = std::strtol(testing::readFile(count).c_str(), nullptr, 10);
          std::this_thread::sleep_for(std::chrono::microseconds(300));  // a read-modify-write takes a while
          testing::writeFile(count, std::to_string(n + 1));
          (**lock)();
        }
        return 0;
      }));
    }
    {
      // Started after the forks: a child gets no copy of its thread.
      const testing::LockFileMeddler meddler(file("work.lock"), how);
      testing::writeFile(go, "");
      for (const pid_t holder : holders) EXPECT_EQ(testing::reapExitCode(holder), 0);
      EXPECT_GT(meddler.times(), 0);
    }
    EXPECT_EQ(testing::readFile(count), std::to_string(kHolders * kTurns));
  }
}

// The watcher takes free.lock inside watch.lock. Whichever of the two
// files can be used, the inner lock is had at once, letting it go keeps
// the outer one, and other processes stay out of both meanwhile.
TEST_F(StateTest, OneProcessTakesALockInsideAnother) {
  const struct {
    const char* name;
    std::vector<std::string> unusable;
  } cases[] = {
      {"both files usable", {}},
      {"the inner one unusable", {"free.lock"}},
      {"the outer one unusable", {"watch.lock"}},
      {"neither usable", {"watch.lock", "free.lock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() + "/state");
    testing::makeDirs(dir_.path() + "/state/tarn");
    for (const std::string& name : c.unusable) ASSERT_EQ(testing::makeFifo(file(name)), 0);

    auto outer = stateLock("watch.lock", /*wait=*/false);
    ASSERT_TRUE(outer.ok() && *outer);
    auto inner = stateLockFree();
    ASSERT_TRUE(inner.ok()) << inner.err().message();
    ASSERT_TRUE(*inner);
    EXPECT_EQ(tryInChild("watch.lock"), kHeldElsewhere);
    EXPECT_EQ(tryInChild("free.lock"), kHeldElsewhere);

    (**inner)();
    EXPECT_EQ(tryInChild("watch.lock"), kHeldElsewhere);
    EXPECT_EQ(tryInChild("free.lock"), c.unusable.empty() ? kHeld : kHeldElsewhere);
    (**outer)();
    EXPECT_EQ(tryInChild("watch.lock"), kHeld);
    EXPECT_EQ(tryInChild("free.lock"), kHeld);
  }
}

// A lock file of root's with mode 0600 in its user's state folder, as a
// `sudo tarn` leaves it: root can lock the file, its user only the folder.
// Each still keeps the other out.
TEST_F(StateTest, ALockFileOnlyRootCanOpenStillKeepsItsUserOut) {
  for (const std::string& dir : {dir_.path(), dir_.path() + "/state", dir_.path() + "/state/tarn"}) {
    testing::makeDirs(dir);
    if (testing::setPathOwner(dir, 65534, 65534) != 0) GTEST_SKIP() << "needs root to hand the folder to nobody";
  }
  testing::writeFile(file("free.lock"), "", 0600);

  {
    auto root = stateLockFree();
    ASSERT_TRUE(root.ok() && *root);
    EXPECT_EQ(tryInChildAsNobody("free.lock"), kHeldElsewhere);
  }
  EXPECT_EQ(tryInChildAsNobody("free.lock"), kHeld);

  const pid_t holder = testing::forkRunning([] {
    if (!testing::becomeNobody()) return 1;
    auto lock = stateLock("free.lock", /*wait=*/true);
    if (!lock.ok() || !*lock) return 2;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  });
  // Root is kept out once the holder has it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  tryOutcome seen = kHeld;
  while ((seen = tryLock("free.lock")) == kHeld && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, kHeldElsewhere);
  EXPECT_TRUE(testing::killAndReap(holder)) << "the holder ended early";
  EXPECT_EQ(tryLock("free.lock"), kHeld);

  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath(file("free.lock"), &st), 0);
  EXPECT_EQ(st.uid, 0u);
  EXPECT_EQ(st.mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarn
