/*
 * Tests the progress stream: the exact shape of single progress and report lines, then streamScan
 * driven through buildReportWith with the real step labels, writing to a pipe. The fixture fixes
 * the order in which steps finish by making each step wait until the count of reported finished
 * steps reaches its turn, so the sequence of lines is known. Further cases cover a step that
 * throws, a reader that closed its end, and a reader that stalls. Each checks that report.json
 * matches the streamed report.
 */
#include "cli/stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/state.h"
#include "runtime/run_context_testing.h"
#include "harness.h"
#include "platform/file_io.h"
#include "platform/procs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

// A source with separate Bytes and Shown values. Progress lines add up Bytes only: 4,000,000,000 +
// 200,000,000 gives 4,200,000,000 even though Shown is 9,000,000,000.
Source found(std::string id, int64_t bytes, int64_t shown) {
  Source s;
  s.ID = std::move(id);
  s.Label = "Found";
  s.Bytes = bytes;
  s.Shown = shown;
  s.Kind = "rebuild";
  return s;
}

// The step shown skips every finished label whatever order they finished in. With the first eleven
// labels done it is the twelfth, and with all twelve done it is "".
TEST(StreamLines, ProgressNamesTheFirstUnfinishedStepInTableOrder) {
  ScanProgress p;
  p.Steps = scanStepLabels();
  EXPECT_EQ(progressLine(p), "{\"done\":0,\"found\":0,\"step\":\"Go build cache\",\"total\":12,\"type\":\"progress\"}\n");

  p.Done = {"Codex", "Go build cache", "Temp folders"};
  p.Sources = {found("a", 4'000'000'000, 9'000'000'000), found("b", 200'000'000, 0)};
  EXPECT_EQ(progressLine(p), "{\"done\":3,\"found\":4200000000,\"step\":\"Go modules\",\"total\":12,\"type\":\"progress\"}\n");

  p.Done.assign(scanStepLabels().begin(), scanStepLabels().begin() + 11);
  EXPECT_EQ(progressLine(p),
            "{\"done\":11,\"found\":4200000000,\"step\":\"Identical files across worktrees\",\"total\":12,"
            "\"type\":\"progress\"}\n");
  p.Done = scanStepLabels();
  EXPECT_EQ(progressLine(p), "{\"done\":12,\"found\":4200000000,\"step\":\"\",\"total\":12,\"type\":\"progress\"}\n");
}

TEST(StreamLines, ReportLineIsTheReportOnOneLine) {
  Report r;
  r.Took = "1.3s";
  r.Version = "0.3.3";
  r.Sources = {found("a<b>&c", 5, 0)};
  const std::string line = reportLine(r);
  const std::string body = encodeLine(r);
  EXPECT_EQ(line, "{\"report\":" + body.substr(0, body.size() - 1) + ",\"type\":\"report\"}\n");
  EXPECT_NE(line.find("\"id\":\"a\\u003cb\\u003e\\u0026c\""), std::string::npos);
  EXPECT_NE(line.find("\"plan\":null,\"agents\":null,\"worktrees\":null,\"snapshots\":null"), std::string::npos);
}

// Runs the pipeline with the real step labels, letting each step finish
// only after the step before it in `order` has been reported, so the
// order in which steps finish is fixed.
class StreamScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::makePipe(fds_), 0);
  }
  // The read end is -1 when a test has already closed it, so TearDown skips it.
  void TearDown() override {
    if (fds_[0] >= 0) testing::closeDescriptor(fds_[0]);
    testing::closeDescriptor(fds_[1]);
  }

  // Builds eleven steps from the first eleven labels; the twelfth label finishes after them, as
  // the expected lines show. Each step's turn is its position in `order`: in reverse order, step 0
  // has turn 10.
  Report run(const std::vector<size_t>& order, const std::function<void(scanner&, size_t)>& extra) {
    std::vector<scanStep> steps;
    for (size_t i = 0; i < 11; i++) {
      const size_t turn = static_cast<size_t>(std::find(order.begin(), order.end(), i) - order.begin());
      steps.push_back({scanStepLabels()[i], [this, turn, i, extra](scanner& scan) {
                         std::unique_lock<std::mutex> lock(mu_);
                         // Blocks until exactly `turn` steps have been reported finished, so steps
                         // complete one at a time in the chosen order.
                         changed_.wait(lock, [&] { return done_ == turn; });
                         lock.unlock();
                         // Runs inside the step after its wait, so added sources or a thrown
                         // exception land while that step is the one running.
                         if (extra) extra(scan, i);
                       }});
    }
    Report r;
    streamScan([this](const std::string& line) { (void)writeAll(fds_[1], line, "pipe"); },
               [&](const progressListener& listener) {
      r = buildReportWith(
          defaultConfig(),
          [&](const ScanProgress& p) {
            // The stream's listener runs first and done_ is updated after it, so the next step can
            // only finish once this line has been offered to the pump.
            listener(p);
            std::lock_guard<std::mutex> lock(mu_);
            done_ = p.Done.size();
            changed_.notify_all();
          },
          steps, [](scanner&) {});
      return r;
    });
    return r;
  }

  // Closing the write end lets readUpTo reach end of file. The null device takes its place so that
  // TearDown still has a descriptor to close.
  std::string output() {
    testing::closeDescriptor(fds_[1]);
    platform::uniqueFd null;
    EXPECT_EQ(platform::openNullDevice(platform::openAccess::write, &null), 0);
    fds_[1] = null.release();
    std::string out;
    (void)platform::readUpTo(fds_[0], SIZE_MAX, &out);
    return out;
  }

  testing::TempDir home_;
  testing::scopedRunContext run_{home_.path()};
  int fds_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable changed_;
  // How many steps the last progress call reported finished; the steps wait on this value.
  size_t done_ = 0;  // guarded by mu_
};

TEST_F(StreamScan, StepsFinishingInReverseOrder) {
  const std::vector<size_t> reverse = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  // Codex is step 4. In reverse order it is the seventh to finish, and the two sources it adds
  // cause listener calls with an unchanged Done count, which write no line.
  const Report r = run(reverse, [](scanner& scan, size_t step) {
    // Two sources while "Codex" runs: no line of their own.
    if (step == 4) {
      scan.source(found("x", 3'000'000'000, 0));
      scan.source(found("y", 1'200'000'000, 8'000'000'000));
    }
  });
  const std::vector<std::string> lines = testing::linesOf(output());
  // Thirteen progress lines (done 0 through 12) plus the report line.
  ASSERT_EQ(lines.size(), 14u);
  auto progress = [](int done, int64_t found, const char* step) {
    return "{\"done\":" + std::to_string(done) + ",\"found\":" + std::to_string(found) + ",\"step\":\"" + step +
           "\",\"total\":12,\"type\":\"progress\"}";
  };
  EXPECT_EQ(lines[0], progress(0, 0, "Go build cache"));
  // Step 0 finishes last of the eleven, so the named step stays the first label through done 10.
  // The found bytes are 3,000,000,000 + 1,200,000,000 from done 7 on.
  for (int done = 1; done <= 10; done++) {
    // Codex is the seventh to finish; its sources show from its line on.
    EXPECT_EQ(lines[done], progress(done, done >= 7 ? 4'200'000'000 : 0, "Go build cache")) << done;
  }
  EXPECT_EQ(lines[11], progress(11, 4'200'000'000, "Identical files across worktrees"));
  EXPECT_EQ(lines[12], progress(12, 4'200'000'000, ""));
  EXPECT_EQ(lines[13] + "\n", reportLine(r));

  // report.json was written before the report line, with the same report.
  Report saved;
  ASSERT_TRUE(stateReadJSON("report.json", saved));
  EXPECT_EQ(encodeLine(saved), encodeLine(r));
}

TEST_F(StreamScan, AFailedStepIsNamedFromItsLineOn) {
  const std::vector<size_t> inOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Step 3 throws, yet the later steps still run and every line is still written.
  const Report r = run(inOrder, [](scanner&, size_t step) {
    if (step == 3) throw std::runtime_error("boom");
  });
  const std::vector<std::string> lines = testing::linesOf(output());
  ASSERT_EQ(lines.size(), 14u);
  for (size_t done = 0; done <= 12; done++) {
    // "Temp folders" is the fourth step.
    const std::string head = "{\"done\":" + std::to_string(done) + ",";
    // rfind at position 0 is a prefix test. Progress lines list failed step names only, while the
    // report line carries each step with its error.
    EXPECT_EQ(lines[done].rfind(head + (done >= 4 ? "\"failed\":[\"Temp folders\"]," : "") + "\"found\"", 0), 0u)
        << lines[done];
  }
  ASSERT_EQ(r.Failed.size(), 1u);
  EXPECT_NE(lines[13].find("\"failed\":[{\"step\":\"Temp folders\",\"err\":\"boom\"}]"), std::string::npos);
}

TEST_F(StreamScan, AReaderThatWentAwayDoesNotStopTheScan) {
  Report r;
  {
    // While broken pipes are ignored, writes to the closed pipe fail with an error instead of
    // ending the process. report.json must still be written.
    const testing::BrokenPipesIgnored ignored;
    testing::closeDescriptor(fds_[0]);
    fds_[0] = -1;
    const std::vector<size_t> inOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    r = run(inOrder, nullptr);
  }
  Report saved;
  ASSERT_TRUE(stateReadJSON("report.json", saved));
  EXPECT_EQ(encodeLine(saved), encodeLine(r));
}

// A reader that stops reading for 5 s: the steps all finish while it is
// stalled, and once it reads again it gets every line, in order, the report
// line last.
TEST_F(StreamScan, AStalledReaderHoldsNoStep) {
  std::mutex mu;
  std::condition_variable changed;
  bool readerBack = false;       // guarded by mu
  size_t stepsDone = 0;          // guarded by mu
  std::vector<std::string> got;  // guarded by mu
  const auto stallEnds = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Holds each line until the reader is back or five seconds have passed, so the pump thread sits
  // on the first line while the scan runs on.
  auto stalledWriter = [&](const std::string& line) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait_until(lock, stallEnds, [&] { return readerBack; });
    got.push_back(line);
  };

  std::vector<scanStep> steps;
  for (size_t i = 0; i < 11; i++) steps.push_back({scanStepLabels()[i], [](scanner&) {}});
  Report r;
  // The scan runs on its own thread so the main thread can wait for all twelve steps while the
  // writer is stalled.
  std::thread scan([&] {
    streamScan(stalledWriter, [&](const progressListener& listener) {
      r = buildReportWith(
          defaultConfig(),
          [&](const ScanProgress& p) {
            listener(p);
            std::lock_guard<std::mutex> lock(mu);
            stepsDone = p.Done.size();
            changed.notify_all();
          },
          steps, [](scanner&) {});
      return r;
    });
  });

  bool finishedWhileStalled;
  {
    std::unique_lock<std::mutex> lock(mu);
    // If all twelve steps finished before the stall ended, nothing can have been written yet: the
    // first line is still held in the writer.
    finishedWhileStalled = changed.wait_until(lock, stallEnds, [&] { return stepsDone == 12; });
    EXPECT_TRUE(got.empty());
    // Set under the lock, then notified, to release the writer. join() then waits for streamScan,
    // which returns only after the pump has written every line.
    readerBack = true;
  }
  changed.notify_all();
  scan.join();
  EXPECT_TRUE(finishedWhileStalled) << "steps finished: " << stepsDone;

  ASSERT_EQ(got.size(), 14u);
  for (size_t done = 0; done <= 12; done++) {
    EXPECT_EQ(got[done].find("{\"done\":" + std::to_string(done) + ","), 0u) << got[done];
  }
  // The writer receives whole lines, newline included, so this compares directly against
  // reportLine.
  EXPECT_EQ(got[13], reportLine(r));
}

}  // namespace
}  // namespace tarn
