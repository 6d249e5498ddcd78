#include "runtime/state.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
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

TEST_F(StateTest, LockIsExclusiveAcrossProcesses) {
  auto held = stateLock("watch.lock", /*wait=*/false);
  ASSERT_TRUE(held);
  const pid_t kid = testing::forkRunning([] {
    // A second open file description conflicts even in a child process.
    auto other = stateLock("watch.lock", /*wait=*/false);
    return other ? 1 : 0;
  });
  EXPECT_EQ(testing::reapExitCode(kid), 0);
  (*held)();
  auto again = stateLock("watch.lock", /*wait=*/false);
  ASSERT_TRUE(again);
  (*again)();
}

TEST_F(StateTest, ALinkedStateFolderIsNeverUsed) {
  const std::string elsewhere = dir_.path() + "/elsewhere";
  testing::makeDirs(elsewhere);
  ASSERT_EQ(testing::setPathMode(elsewhere, 0755), 0);
  testing::makeDirs(dir_.path() + "/state");
  ASSERT_EQ(testing::makeSymlink(elsewhere, (dir_.path() + "/state/tarn")), 0);

  EXPECT_EQ(stateWriteJSON("doc.json", std::vector<std::string>{"a"}).message(), dir_.path() + "/state/tarn: is a symbolic link");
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
  ASSERT_TRUE(held);
  const pid_t kid = testing::forkRunning([] { return stateLockFree() ? 1 : 0; });
  EXPECT_EQ(testing::reapExitCode(kid), 0);
  EXPECT_FALSE(stateLockFree());  // another thread of the same process too
  (*held)();
  auto again = stateLockFree();
  ASSERT_TRUE(again);
  (*again)();
}

TEST_F(StateTest, UnopenableLockFileMeansNoLock) {
  testing::makeDirs(file("odd.lock"));
  auto lock = stateLock("odd.lock", /*wait=*/false);
  ASSERT_TRUE(lock);
  (*lock)();
}

}  // namespace
}  // namespace tarn
