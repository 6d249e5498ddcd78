/*
 * Tests storageSide against a fake scan that can be held at a gate, so a test can check replies,
 * staleness, forgetting and storage.json while a scan is still running. The fake writes
 * storage.json itself, as the real scan does, so the side's own later write has to replace it with
 * the pruned result; several tests check that the file ends equal to held(). refresh returns
 * before its scan ends, so the tests wait through waitForGen or wait().
 */
#include "services/storage_side.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "core/state.h"
#include "services/storage_sample_test.h"
#include "storage/scan_fixture_test.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// A storage scan that waits at a gate, reports one progress, writes its
// result to storage.json as the real scan does, and returns it.
class fakeScan {
 public:
  Storage result;

  storageScanFn fn() {
    // Captures `this`, so the fakeScan must outlive every storageSide that uses the function; the
    // fixture member does.
    return [this](const Config&, const storageNotify& notify) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Counted and announced before waiting at the gate, so started(n) also sees a scan that a
        // closed gate is holding.
        started_++;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
      }
      StorageProgress p;
      p.Steps = storageSteps;
      p.Files = 7;
      // Reported only after the gate opens, so while a test holds the gate the replies still show
      // progress as null.
      notify(p);
      Storage st;
      {
        std::lock_guard<std::mutex> lock(mu_);
        st = result;
      }
      // A fresh time, so needsScan sees a result well under an hour old.
      st.At = timestamp::now();
      stateWriteJSON("storage.json", st);
      return st;
    };
  }
  // Closes the gate for scans that have not reached it yet; a scan already past it runs on.
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` scans have started.
  bool started(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return started_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Open by default, so tests that never call close run their scans straight through.
  bool open_ = true;
  int started_ = 0;
};

json parsed(const std::string& text) {
  auto doc = parseJSON(text);
  EXPECT_TRUE(doc.ok()) << text;
  // A reply that fails to parse is already recorded as a failure; the null value lets the checks
  // that follow simply mismatch.
  return doc.ok() ? *doc : json();
}

// Polls until the side has finished `gen` scans and none runs.
bool waitForGen(const storageSide& side, int64_t gen) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    json reply = parsed(side.scanReply(0, 0));
    // gen counts finished scans; requiring scanning to be false too means no later scan is still
    // under way.
    if (reply["gen"] == gen && reply["scanning"] == false) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

std::string storageFile() { return testing::readFile(statePath("storage.json")); }

class StorageSide : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    a = file("Movies/a.mov");
    b = file("Movies/b.mov");
    one = file("Library/L/one");
    two = file("Library/L/two");
    // A fixed old time: the loaded result is far older than an hour, and its "at" can be compared
    // exactly.
    saved.At = *timestamp::parse("2025-01-01T00:00:00Z");
    saved.LargeFiles = {largeFile(a), largeFile(b)};
    // Two paths and 9 bytes; the forget test shows that dropping one path leaves the byte count at
    // 9.
    saved.Leftovers = {{"Gone", "com.gone", {one, two}, 9}};
    saved.Folders = {{home + "/Movies", 1, 1}};
    // Unless a test changes it, a scan returns the same content that writeSaved puts on disk.
    scan.result = saved;
  }
  void writeSaved() { ASSERT_FALSE(stateWriteJSON("storage.json", saved)); }

  Storage saved;
  fakeScan scan;
  std::string a, b, one, two;
};

TEST_F(StorageSide, ALoadedResultIsStaleUntilTheFirstScanEnds) {
  writeSaved();
  storageSide side(scan.fn());
  side.load();
  // True for two reasons here: the loaded result is not from this run, and its time is long past.
  EXPECT_TRUE(side.needsScan(timestamp::now()));
  scan.close();
  ASSERT_TRUE(side.refresh());
  ASSERT_TRUE(scan.started(1));
  // The first scan is held at the gate, so no second one starts.
  EXPECT_FALSE(side.refresh());

  json reply = parsed(side.storageReply(5, 10, 60));
  // No scan has finished yet, so gen is 0 and the loaded result is still the one served.
  EXPECT_EQ(reply["gen"], 0);
  EXPECT_EQ(reply["scanning"], true);
  EXPECT_EQ(reply["stale"], true);
  EXPECT_TRUE(reply["progress"].is_null());
  EXPECT_EQ(reply["storage"]["at"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(reply["floor_gb"], 60);
  EXPECT_EQ(reply["free_now"], 5);
  EXPECT_EQ(reply["capacity"], 10);

  scan.open();
  ASSERT_TRUE(waitForGen(side, 1));
  reply = parsed(side.storageReply(5, 10, 60));
  // Once a scan from this run has been published, the result is no longer stale.
  EXPECT_EQ(reply["stale"], false);
  EXPECT_TRUE(reply["progress"].is_null());
  EXPECT_FALSE(side.needsScan(timestamp::now()));
  EXPECT_TRUE(parsed(side.scanReply(0, 0)).contains("at"));
}

TEST_F(StorageSide, RepliesKeepTheirKeysSortedAndAtOnlyWithAResult) {
  storageSide side(scan.fn());
  scan.close();
  ASSERT_TRUE(side.refresh());
  ASSERT_TRUE(scan.started(1));
  // Keys come out sorted, and "at" is left out because no result is held yet.
  EXPECT_EQ(side.scanReply(1, 2), R"({"capacity":2,"free_now":1,"gen":0,"progress":null,"scanning":true})");
  EXPECT_EQ(side.storageReply(1, 2, 60.5),
            R"({"capacity":2,"floor_gb":60.5,"free_now":1,"gen":0,"progress":null,"scanning":true,)"
            R"("stale":false,"storage":null})");
  scan.open();
  ASSERT_TRUE(waitForGen(side, 1));
  const std::string reply = side.scanReply(1, 2);
  // With a result held, "at" sorts ahead of every other key.
  EXPECT_TRUE(reply.starts_with(R"({"at":")")) << reply;
}

TEST_F(StorageSide, AResultOlderThanAnHourIsScannedAgain) {
  storageSide side(scan.fn());
  ASSERT_TRUE(side.refresh());
  ASSERT_TRUE(waitForGen(side, 1));
  const timestamp at = side.held()->At;
  // Exactly one hour old still counts as fresh; one second more asks for a scan.
  EXPECT_FALSE(side.needsScan(at.add(1h)));
  EXPECT_TRUE(side.needsScan(at.add(1h + 1s)));
}

TEST_F(StorageSide, ForgetPrunesTheHeldResultAndItsFile) {
  writeSaved();
  storageSide side(scan.fn());
  side.load();

  // A path that still exists is never forgotten; nothing is written.
  ::chmod(statePath("storage.json").c_str(), 0400);
  // Both paths still exist, so forget gets an empty list and does nothing: the file stays byte for
  // byte as saved.
  EXPECT_TRUE(gonePaths({a, one}).empty());
  side.forget(gonePaths({a, one}));
  EXPECT_EQ(storageFile(), encodeIndented(saved));

  ::unlink(one.c_str());
  ::unlink(a.c_str());
  // Request order and the repeated path are both kept.
  EXPECT_EQ(gonePaths({one, a, one}), (std::vector<std::string>{one, a, one}));
  side.forget({one, a, one});
  json written = parsed(storageFile());
  // The leftover loses only `one`; its bytes stay at 9, because forget does not recompute them.
  EXPECT_EQ(written["leftovers"][0]["paths"], json::array({two}));
  EXPECT_EQ(written["leftovers"][0]["bytes"], 9);
  EXPECT_EQ(written["large_files"].size(), 1u);
  EXPECT_FALSE(side.listed(a));
  EXPECT_TRUE(side.listed(b));

  ::unlink(two.c_str());
  ::unlink(b.c_str());
  std::filesystem::remove_all(home + "/Movies");
  side.forget({two, b, home + "/Movies"});
  written = parsed(storageFile());
  // Emptied lists encode as null, so the leftover whose paths are all gone is dropped together
  // with its last path.
  EXPECT_TRUE(written["leftovers"].is_null());
  EXPECT_TRUE(written["large_files"].is_null());
  // The held result is pruned as well as the file.
  EXPECT_TRUE(parsed(side.storageReply(0, 0, 60))["storage"]["large_files"].is_null());
  // A forgotten folder stays listed: folders are only ever revealed.
  EXPECT_EQ(written["folders"][0]["path"], home + "/Movies");
  EXPECT_TRUE(side.listed(home + "/Movies"));
  EXPECT_FALSE(side.listed(""));
}

TEST_F(StorageSide, ForgetWithoutAResultOnlyRemembers) {
  storageSide side(scan.fn());
  ::unlink(a.c_str());
  side.forget({a});
  // With no result held, forget only remembers the path and writes no file.
  EXPECT_FALSE(testing::pathExists(statePath("storage.json")));
  // The next scan still lists the file; it is pruned on arrival.
  ASSERT_TRUE(side.refresh());
  ASSERT_TRUE(waitForGen(side, 1));
  // The scan still lists `a`; the remembered path prunes it when the result arrives.
  EXPECT_FALSE(side.listed(a));
  EXPECT_TRUE(side.listed(b));
}

TEST_F(StorageSide, APathTrashedMidScanIsAbsentAtItsEnd) {
  writeSaved();
  storageSide side(scan.fn());
  side.load();
  scan.close();
  ASSERT_TRUE(side.refresh());
  ASSERT_TRUE(scan.started(1));
  ::unlink(a.c_str());
  // Forgotten while the scan is held at the gate, so the scan's result, and the file the fake
  // writes, still name `a`.
  side.forget({a});
  scan.open();
  side.wait();
  EXPECT_FALSE(side.listed(a));
  // The side's own write has replaced the file the fake wrote.
  EXPECT_EQ(storageFile().find(a), std::string::npos);
  EXPECT_EQ(storageFile(), encodeIndented(*side.held()));
}

TEST_F(StorageSide, TheFileAlwaysParsesAndEndsAsTheLastResultPublished) {
  std::vector<std::string> files;
  // 24 files, each forgotten while up to 12 scans run one after another.
  for (int i = 0; i < 24; i++) files.push_back(file("Big/f" + std::to_string(i)));
  scan.result.LargeFiles.clear();
  for (const std::string& f : files) scan.result.LargeFiles.push_back(largeFile(f));
  storageSide side(scan.fn());

  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  // Reads the file at arbitrary moments; any text that does not parse would show a torn write.
  std::thread reader([&] {
    while (!done) {
      errorOr<std::string> text = readWholeFile(statePath("storage.json"));
      if (text.ok() && !parseJSON(*text).ok()) badReads++;
    }
  });
  std::thread scans([&] {
    for (int started = 0; started < 12;) {
      // refresh is false while a scan is busy, so this loops until 12 scans have actually started.
      if (side.refresh()) started++;
      std::this_thread::yield();
    }
  });
  for (const std::string& f : files) {
    ::unlink(f.c_str());
    side.forget({f});
  }
  scans.join();
  side.wait();
  done = true;
  reader.join();

  EXPECT_EQ(badReads, 0);
  EXPECT_EQ(storageFile(), encodeIndented(*side.held()));
  // Every file was forgotten while gone, so even the last scan's result has lost all of them.
  EXPECT_TRUE(side.held()->LargeFiles.empty());
}

}  // namespace
}  // namespace tarn
