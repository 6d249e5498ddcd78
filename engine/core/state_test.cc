/*
 * Tests the state folder, placed in a temporary folder through a scoped run context: folder and
 * file modes, document and line formats, and whole documents under concurrent writers. They also
 * cover the report's age rules, lock exclusivity across processes and threads, and the refusal of
 * links and special files. The remaining tests check that the kept folder descriptor is dropped
 * once its path names another folder, that a re-read report sees in-place changes, that short
 * appends are cut back, and that the free lock turns a second free away. fork is used wherever a
 * second process must contend for the same files.
 */
#include "core/state.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/run_context_testing.h"
#include "harness.h"

namespace tarn {
namespace {

using testing::TempDir;

class StateTest : public ::testing::Test {
 protected:
  // Files live in a "tarn" folder under the state root that the run context sets.
  std::string file(const std::string& name) { return dir_.path() + "/state/tarn/" + name; }
  static mode_t modeOf(const std::string& path) {
    struct stat st;
    // A missing path gives mode 0, so it fails every mode check.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  TempDir dir_;
  testing::scopedRunContext run_{testing::stateEnvironment(dir_.path(), dir_.path() + "/state")};
};

TEST_F(StateTest, WritesRecreateFolderWithModes) {
  ASSERT_FALSE(stateWriteJSON("doc.json", std::vector<std::string>{"a"}));
  EXPECT_EQ(modeOf(dir_.path() + "/state/tarn"), 0700u);
  EXPECT_EQ(modeOf(file("doc.json")), 0600u);
  // Documents are written indented, with a final newline.
  EXPECT_EQ(testing::readFile(file("doc.json")), "[\n  \"a\"\n]\n");
  stateAppendJSONL("log.jsonl", std::map<std::string, int64_t>{{"b", 2}, {"a", 1}});
  stateAppendJSONL("log.jsonl", std::map<std::string, int64_t>{{"c", 3}});
  // Keys come out sorted and each value takes one line, appended in call order.
  EXPECT_EQ(testing::readFile(file("log.jsonl")), "{\"a\":1,\"b\":2}\n{\"c\":3}\n");
  EXPECT_EQ(modeOf(file("log.jsonl")), 0600u);
}

TEST_F(StateTest, ConcurrentWritersLeaveWholeDocuments) {
  // Two processes replace one document many times while this one reads it.
  Report big;
  // 2000 sources make the document large, so a write that was not whole would be likely to be
  // caught half done.
  for (int i = 0; i < 2000; i++) big.Sources.push_back({"id", "label", "", "/p", i, 0, "rebuild", ""});
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    if (kids[k] == 0) {
      Report mine = big;
      mine.Took = k ? "1s" : "2s";
      for (int i = 0; i < 30; i++) stateWriteReport(mine);
      // _exit keeps the child from running the test framework's teardown and exit handlers.
      _exit(0);
    }
  }
  int reads = 0;
  for (int i = 0; i < 200; i++) {
    auto doc = stateReadDocument("report.json");
    if (doc) {
      Report r;
      ASSERT_TRUE(readValue(*doc, r));
      // Any document the reader manages to get must parse fully, with every source present.
      ASSERT_EQ(r.Sources.size(), 2000u);
      reads++;
    }
  }
  for (pid_t kid : kids) waitpid(kid, nullptr, 0);
  EXPECT_TRUE(stateReadDocument("report.json"));
  // No temporary files are left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path() + "/state/tarn")) {
    (void)e;
    entries++;
  }
  // Only report.json remains, so no temporary file outlived the concurrent writers.
  EXPECT_EQ(entries, 1);
}

TEST_F(StateTest, ReadReportHonoursAgeAndZeroTime) {
  Report r;
  r.At = timestamp::now().add(-std::chrono::minutes(10));
  ASSERT_FALSE(stateWriteReport(r));
  EXPECT_TRUE(stateReadReport(std::chrono::minutes(11)));
  EXPECT_FALSE(stateReadReport(std::chrono::minutes(9)));
  r.At = timestamp::now().add(std::chrono::hours(1));  // clock moved back
  ASSERT_FALSE(stateWriteReport(r));
  EXPECT_TRUE(stateReadReport(std::chrono::seconds(1)));
  r.At = timestamp();
  ASSERT_FALSE(stateWriteReport(r));
  // A zero time is refused even with an age limit of a million hours.
  EXPECT_FALSE(stateReadReport(std::chrono::hours(1000000)));
  testing::writeFile(file("report.json"), "{not json");
  // An unparseable report is refused.
  EXPECT_FALSE(stateReadReport(std::chrono::hours(1)));
}

TEST_F(StateTest, LockIsExclusiveAcrossProcesses) {
  auto held = stateLock("watch.lock", /*wait=*/false);
  ASSERT_TRUE(held);
  pid_t kid = fork();
  if (kid == 0) {
    // A second open file description conflicts even in a child process.
    auto other = stateLock("watch.lock", /*wait=*/false);
    // The exit code is inverted: 0 means the child was refused the lock.
    _exit(other ? 1 : 0);
  }
  int status = 0;
  waitpid(kid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  (*held)();
  auto again = stateLock("watch.lock", /*wait=*/false);
  ASSERT_TRUE(again);
  (*again)();
}

TEST_F(StateTest, NothingIsWrittenThroughLinksOrSpecialFiles) {
  const std::string victim = dir_.path() + "/victim";
  testing::writeFile(victim, "precious\n", 0644);
  testing::makeDirs(dir_.path() + "/state/tarn");
  ASSERT_EQ(::symlink(victim.c_str(), file("ledger.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), file("report.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(file("sessions.jsonl").c_str(), 0600), 0);

  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"a", 1}});
  // The state file here is a FIFO.
  stateAppendJSONL("sessions.jsonl", std::map<std::string, int64_t>{{"a", 1}});  // returns: no reader waited for
  // Both the write and the read refuse the link, and the victim keeps its content and its 0644
  // mode.
  EXPECT_EQ(stateWriteReport(Report{}).message(), file("report.json") + ": is a symbolic link");
  EXPECT_FALSE(stateReadDocument("report.json"));
  EXPECT_EQ(testing::readFile(victim), "precious\n");
  EXPECT_EQ(modeOf(victim), 0644u);
  EXPECT_EQ(openStateFile("ledger.jsonl", O_WRONLY).err().message(), file("ledger.jsonl") + ": is a symbolic link");
}

TEST_F(StateTest, ALinkedStateFolderIsNeverUsed) {
  const std::string elsewhere = dir_.path() + "/elsewhere";
  testing::makeDirs(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  testing::makeDirs(dir_.path() + "/state");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_.path() + "/state/tarn").c_str()), 0);

  // The write through a linked folder fails, the append fails silently, and the link's target
  // stays empty with its mode unchanged.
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
  // Both calls return the same descriptor, whether or not they ask to create.
  EXPECT_EQ(first->get(), again->get()) << "opened once";

  ASSERT_EQ(::rename(state.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), state.c_str()), 0);
  // After the rename, the path is a link, so writing is refused and the old document stays in the
  // moved folder.
  EXPECT_EQ(stateWriteJSON("doc.json", 2).message(), state + ": is a symbolic link");
  EXPECT_FALSE(stateReadDocument("doc.json"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(testing::readFile(moved + "/doc.json"), "1\n");

  ASSERT_EQ(::unlink(state.c_str()), 0);
  // Once the link is gone, the folder is made anew at its path and written there.
  ASSERT_FALSE(stateWriteJSON("doc.json", 3));
  EXPECT_EQ(testing::readFile(state + "/doc.json"), "3\n");
  // Removed and made again, perhaps with the same inode number.
  std::filesystem::remove_all(state);
  testing::makeDirs(state);
  ASSERT_FALSE(stateWriteJSON("doc.json", 4));
  EXPECT_EQ(testing::readFile(state + "/doc.json"), "4\n");
  EXPECT_EQ(testing::readFile(moved + "/doc.json"), "1\n");
}

// A report read again is not parsed again while the file is unchanged, yet
// every change is seen, even one in place that keeps the size and the
// modification time.
TEST_F(StateTest, AReportReadAgainSeesEveryChange) {
  Report r;
  r.At = timestamp::now();
  r.Took = "1s";
  ASSERT_FALSE(stateWriteReport(r));
  struct stat first;
  ASSERT_EQ(::stat(file("report.json").c_str(), &first), 0);
  // Still for a second, so that what is read from it is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int i = 0; i < 2; i++) EXPECT_EQ(stateReadReport(std::chrono::hours(1))->Took, "1s");

  std::string text = testing::readFile(file("report.json"));
  text.replace(text.find("\"1s\""), 4, "\"2s\"");
  testing::writeFile(file("report.json"), text);
  // The original times are put back so that only the content tells the two versions apart, both of
  // them being of the same size.
  const struct timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("report.json").c_str(), times, 0), 0);
  EXPECT_EQ(stateReadReport(std::chrono::hours(1))->Took, "2s");

  // Replaced by a link: no longer read at all.
  const std::string victim = dir_.path() + "/victim.json";
  ASSERT_EQ(::rename(file("report.json").c_str(), victim.c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), file("report.json").c_str()), 0);
  // A report path that has become a link is not read, even though the file behind it was valid.
  EXPECT_FALSE(stateReadReport(std::chrono::hours(1)));
}

TEST_F(StateTest, AShortAppendIsCutBack) {
  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"first", 1}});
  const std::string before = testing::readFile(file("ledger.jsonl"));
  // A file size limit makes the next write short, as a full disk does.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that going over the size limit makes the write short instead of killing
  // the test.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // Only 5 bytes fit beyond the first line, far fewer than the next line needs.
  low.rlim_cur = before.size() + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  stateAppendJSONL("ledger.jsonl", std::map<std::string, std::string>{{"second", std::string(100, 'x')}});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);

  // The torn line was cut away, so a later append starts on a clean line.
  EXPECT_EQ(testing::readFile(file("ledger.jsonl")), before);
  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"third", 3}});
  EXPECT_EQ(testing::readFile(file("ledger.jsonl")), before + "{\"third\":3}\n");
}

TEST_F(StateTest, FreeLockTurnsASecondFreeAway) {
  auto held = stateLockFree();
  ASSERT_TRUE(held);
  pid_t kid = fork();
  if (kid == 0) _exit(stateLockFree() ? 1 : 0);
  int status = 0;
  waitpid(kid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The same process is refused too, because each call opens its own file description.
  EXPECT_FALSE(stateLockFree());  // another thread of the same process too
  (*held)();
  auto again = stateLockFree();
  ASSERT_TRUE(again);
  (*again)();
}

TEST_F(StateTest, UnopenableLockFileMeansNoLock) {
  // A folder at the lock's name cannot be opened as a file, so the result is a do-nothing unlock
  // rather than nullopt.
  testing::makeDirs(file("odd.lock"));
  auto lock = stateLock("odd.lock", /*wait=*/false);
  ASSERT_TRUE(lock);
  (*lock)();
}

}  // namespace
}  // namespace tarn
