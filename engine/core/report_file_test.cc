#include "core/report_file.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "runtime/state.h"
#include "runtime/state_testing.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::StateTest;

TEST_F(StateTest, ConcurrentWritersLeaveWholeDocuments) {
  // Two processes replace one document many times while this one reads it.
  Report big;
  for (int i = 0; i < 2000; i++) big.Sources.push_back({"id", "label", "", "/p", i, 0, "rebuild", ""});
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = testing::forkRunning([&big, k] {
      Report mine = big;
      mine.Took = k ? "1s" : "2s";
      for (int i = 0; i < 30; i++) stateWriteReport(mine);
      return 0;
    });
  }
  int reads = 0;
  for (int i = 0; i < 200; i++) {
    auto doc = stateReadDocument("report.json");
    if (doc) {
      Report r;
      ASSERT_TRUE(readValue(*doc, r));
      ASSERT_EQ(r.Sources.size(), 2000u);
      reads++;
    }
  }
  for (pid_t kid : kids) testing::reapExitCode(kid);
  EXPECT_TRUE(stateReadDocument("report.json"));
  // No temporary files are left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path() + "/state/tarn")) {
    (void)e;
    entries++;
  }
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
  EXPECT_FALSE(stateReadReport(std::chrono::hours(1000000)));
  testing::writeFile(file("report.json"), "{not json");
  EXPECT_FALSE(stateReadReport(std::chrono::hours(1)));
}

TEST_F(StateTest, NothingIsWrittenThroughLinksOrSpecialFiles) {
  const std::string victim = dir_.path() + "/victim";
  testing::writeFile(victim, "precious\n", 0644);
  testing::makeDirs(dir_.path() + "/state/tarn");
  ASSERT_EQ(testing::makeSymlink(victim, file("ledger.jsonl")), 0);
  ASSERT_EQ(testing::makeSymlink(victim, file("report.json")), 0);
  ASSERT_EQ(testing::makeFifo(file("sessions.jsonl"), 0600), 0);

  stateAppendJSONL("ledger.jsonl", std::map<std::string, int64_t>{{"a", 1}});
  stateAppendJSONL("sessions.jsonl", std::map<std::string, int64_t>{{"a", 1}});  // returns: no reader waited for
  EXPECT_EQ(stateWriteReport(Report{}).message(), file("report.json") + ": is a symbolic link");
  EXPECT_FALSE(stateReadDocument("report.json"));
  EXPECT_EQ(testing::readFile(victim), "precious\n");
  EXPECT_EQ(modeOf(victim), 0644u);
  EXPECT_EQ(openStateFile("ledger.jsonl", platform::openAccess::write).err().message(),
            file("ledger.jsonl") + ": is a symbolic link");
}

// A report read again is not parsed again while the file is unchanged, yet
// every change is seen, even one in place that keeps the size and the
// modification time.
TEST_F(StateTest, AReportReadAgainSeesEveryChange) {
  Report r;
  r.At = timestamp::now();
  r.Took = "1s";
  ASSERT_FALSE(stateWriteReport(r));
  platform::fileStat first;
  ASSERT_EQ(testing::statPath(file("report.json"), &first), 0);
  // Still for a second, so that what is read from it is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int i = 0; i < 2; i++) EXPECT_EQ(stateReadReport(std::chrono::hours(1))->Took, "1s");

  std::string text = testing::readFile(file("report.json"));
  text.replace(text.find("\"1s\""), 4, "\"2s\"");
  testing::writeFile(file("report.json"), text);
  ASSERT_EQ(testing::setPathTimes(file("report.json"), first.atime, first.mtime), 0);
  EXPECT_EQ(stateReadReport(std::chrono::hours(1))->Took, "2s");

  // Replaced by a link: no longer read at all.
  const std::string victim = dir_.path() + "/victim.json";
  ASSERT_EQ(::rename(file("report.json").c_str(), victim.c_str()), 0);
  ASSERT_EQ(testing::makeSymlink(victim, file("report.json")), 0);
  EXPECT_FALSE(stateReadReport(std::chrono::hours(1)));
}

}  // namespace
}  // namespace tarn
