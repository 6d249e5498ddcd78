// The storage and file routes of the dashboard server in this process, over
// real loopback connections, with the storage scan and the Trash standing
// in for the real ones so tests can hold them. Also run under
// ThreadSanitizer (scripts/sanitize thread).

#include "services/storage_routes.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/state.h"
#include "runtime/run_context.h"
#include "http_client.h"
#include "services/served_test.h"
#include "services/storage_sample_test.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::gate;
using testing::HttpReply;
using nlohmann::json;

constexpr int64_t kFree = 123;

// The scan fixture provides a temporary home. a, b, one and two are real files in it, so the
// server's lstat checks treat them as present until a test removes them.
class StorageRoutes : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    a = file("Movies/a.mov");
    b = file("Movies/b.mov");
    one = file("Library/L/one");
    two = file("Library/L/two");
    saved.At = *timestamp::parse("2025-01-01T00:00:00Z");
    saved.LargeFiles = {largeFile(a), largeFile(b)};
    saved.Leftovers = {{"Gone", "com.gone", {one, two}, 9}};
    saved.Folders = {{home + "/Movies", 1, 1}};
    scanned = saved;
  }
  void TearDown() override {
    if (scanGate) scanGate->open();
    if (trashGate) trashGate->open();
    served.reset();
    ScanFixture::TearDown();
  }

  void start() {
    // The fixture's environment, as main would read it.
    run.emplace(readEnvironment());
    uiEngine engine = realEngine(run->config, scanOptionsOf(run->env), storageOptionsFrom(run->env));
    engine.space = [] { return platform::volumeSpace{kFree, 1000}; };
    // Blocks on scanGate when one is set, before reporting any progress. That is why progress
    // stays null while a test holds the gate.
    engine.storageScan = [this](const Config&, const storageNotify& notify) {
      if (scanGate) scanGate->wait();
      StorageProgress p;
      p.Steps = storageSteps;
      notify(p);
      Storage st;
      {
        std::lock_guard<std::mutex> lock(scannedMu);
        st = scanned;
      }
      st.At = timestamp::now();
      // The server's own save runs after publishing, so the file must end as the pruned result
      // rather than this unpruned one.
      stateWriteJSON("storage.json", st);  // as the real scan does
      scans++;
      return st;
    };
    // Every call is recorded. Calls up to trashMoves remove the path and return an empty error.
    // For example, with trashMoves = 2, the third call leaves its path and returns trashResult.
    engine.trash = [this](const trashItem& item) {
      if (trashGate) trashGate->wait();
      std::lock_guard<std::mutex> lock(fakeMu);
      trashCalls.push_back(item.path);
      if (trashCalls.size() > trashMoves) return trashResult;
      std::filesystem::remove_all(item.path);
      return error();
    };
    // Records the path and returns revealResult, which is an empty error unless a test sets one.
    engine.reveal = [this](const std::string& path) {
      std::lock_guard<std::mutex> lock(fakeMu);
      revealCalls.push_back(path);
      return revealResult;
    };
    served = std::make_unique<testing::servedServer>(engine);
  }
  uiServer& server() { return served->state(); }

  // The result as the server loads it from storage.json at start.
  void hold(const Storage& st, bool live = false) {
    // Writes the file first and asserts the write returned no error. It then sets the held result
    // and its known paths as a load at start would. A result that is not live counts as coming
    // from an earlier run, so the first storage request starts a scan.
    ASSERT_FALSE(stateWriteJSON("storage.json", st));
    std::lock_guard<std::mutex> lock(server().mu);
    server().storage.result = std::make_shared<const Storage>(st);
    server().storageKnown = storagePaths(server().storage.result.get());
    server().storage.live = live;
  }

  HttpReply get(const std::string& target) { return testing::get(served->port(), target); }
  HttpReply post(const std::string& target, const std::string& body) {
    return testing::post(served->port(), target, testing::kTestToken, body);
  }
  json getJSON(const std::string& target) { return testing::getJSON(served->port(), target); }

  // Waits until no storage scan runs and the last one has written its result.
  void waitForStorageIdle() {
    // refreshStorage takes storageMu, and the scan task releases it only after publishing and
    // saving. Taking the lock here therefore means the last scan has both published and written
    // its result. The wait polls every 2 ms and fails the test after 60 s.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (server().storageMu.tryLock()) {
        server().storageMu.unlock();
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the storage scan never ended";
  }

  std::string storageFile() { return testing::readFile(statePath("storage.json")); }
  std::string ledgerText() {
    const std::string path = statePath("ledger.jsonl");
    // A ledger that was never written reads as empty.
    return testing::pathExists(path) ? testing::readFile(path) : "";
  }

  std::string a, b, one, two;
  Storage saved;
  std::mutex scannedMu;
  Storage scanned;  // guarded by scannedMu once serving
  std::atomic<int> scans{0};
  std::unique_ptr<gate> scanGate, trashGate;
  // What the stand-ins for the Trash and the file manager do and were
  // given; the server's threads read and write them under fakeMu.
  std::mutex fakeMu;
  std::vector<std::string> trashCalls;
  size_t trashMoves = 100;  // calls after this many fail with trashResult
  error trashResult;
  std::vector<std::string> revealCalls;
  error revealResult;

  template <class F>
  auto withFakes(F f) {
    std::lock_guard<std::mutex> lock(fakeMu);
    return f();
  }
  std::unique_ptr<testing::servedServer> served;
  std::optional<runContext> run;
};

TEST_F(StorageRoutes, TheFirstLookStartsAScanAndShowsTheLoadedResultMeanwhile) {
  scanGate = std::make_unique<gate>();
  start();
  hold(saved);
  json reply = getJSON("/api/storage");
  // The scan is held at the gate, so no result is published yet (gen 0). refreshStorage set
  // scanning before this reply was written. The loaded result is stale because it is not live.
  EXPECT_EQ(reply["gen"], 0);
  EXPECT_EQ(reply["scanning"], true);
  EXPECT_EQ(reply["stale"], true);
  EXPECT_EQ(reply["progress"], nullptr);
  EXPECT_EQ(reply["storage"]["at"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(reply["free_now"], kFree);
  EXPECT_EQ(reply["floor_gb"], 60);
  ASSERT_TRUE(scanGate->arrived());
  // The held scan still owns storageMu, so a rescan is refused. The GET that follows starts no
  // second scan either.
  EXPECT_EQ(post("/api/storage/rescan", "").body, "{\"started\":false}\n");
  getJSON("/api/storage");
  EXPECT_EQ(getJSON("/api/storage/scan")["at"], "2025-01-01T00:00:00Z");

  scanGate->open();
  waitForStorageIdle();
  reply = getJSON("/api/storage");
  // Publishing bumped the generation, made the result live and cleared the progress.
  EXPECT_EQ(reply["gen"], 1);
  EXPECT_EQ(reply["stale"], false);
  EXPECT_EQ(reply["scanning"], false);
  EXPECT_EQ(reply["progress"], nullptr);
  EXPECT_EQ(getJSON("/api/storage/scan")["at"], reply["storage"]["at"]);
  EXPECT_EQ(scans, 1);  // a live result under an hour old is served as it is
}

TEST_F(StorageRoutes, ScanStateWithoutAResultHasNoTime) {
  scanGate = std::make_unique<gate>();
  start();
  EXPECT_EQ(get("/api/storage/scan").body,
            R"({"capacity":1000,"free_now":123,"gen":0,"progress":null,"scanning":false})");
  EXPECT_EQ(post("/api/storage/rescan", "").body, "{\"started\":true}\n");
  EXPECT_EQ(get("/api/storage/scan").body,
            R"({"capacity":1000,"free_now":123,"gen":0,"progress":null,"scanning":true})");
  scanGate->open();
  waitForStorageIdle();
  json state = getJSON("/api/storage/scan");
  EXPECT_TRUE(state.contains("at"));
  EXPECT_EQ(state["gen"], 1);
}

TEST_F(StorageRoutes, ALiveResultIsScannedAgainOnlyOnceOverAnHourOld) {
  start();
  saved.At = timestamp::now().add(-59min);
  hold(saved, /*live=*/true);
  getJSON("/api/storage");
  waitForStorageIdle();
  EXPECT_EQ(scans, 0);
  // Just over an hour old: the age check is strictly greater than one hour, so this GET must start
  // exactly one scan.
  saved.At = timestamp::now().add(-1h - 1s);
  hold(saved, /*live=*/true);
  getJSON("/api/storage");
  waitForStorageIdle();
  EXPECT_EQ(scans, 1);
}

TEST_F(StorageRoutes, ForgetDropsOnlyWhatIsGone) {
  start();
  // These bodies are rejected: non-objects, null, an array, a paths value that is not an array,
  // and paths that are not strings. "{}" is accepted, because missing paths read as none.
  for (const char* bad : {"x", "null", "[]", R"({"paths":"a"})", R"({"paths":[1]})"}) {
    EXPECT_EQ(post("/api/files/forget", bad).body, "bad request\n") << bad;
  }
  EXPECT_EQ(post("/api/files/forget", "{}").body, "{\"forgot\":[]}\n");

  hold(saved);
  // Paths that still exist are never forgotten, and the file stays as it was.
  testing::setPathMode(statePath("storage.json").c_str(), 0400);
  platform::fileStat before, after;
  ASSERT_EQ(testing::statPath(statePath("storage.json").c_str(), &before), 0);
  EXPECT_EQ(post("/api/files/forget", R"({"paths":[")" + a + "\"]}").body, "{\"forgot\":[]}\n");
  ASSERT_EQ(testing::statPath(statePath("storage.json").c_str(), &after), 0);
  EXPECT_EQ(after.mtime.nsec, before.mtime.nsec);
  EXPECT_EQ(storageFile(), encodeIndented(saved));

  testing::removeFile(one);
  testing::removeFile(a);
  // gonePaths keeps request order and repeats, so one shows twice in the reply, but the set used
  // for pruning drops it once. The leftover group keeps its 9 bytes.
  EXPECT_EQ(post("/api/files/forget", R"({"paths":[")" + one + R"(",")" + a + R"(",")" + one + "\"]}").body,
            R"({"forgot":[")" + one + R"(",")" + a + R"(",")" + one + "\"]}\n");
  json written = json::parse(storageFile());
  EXPECT_EQ(written["leftovers"][0]["paths"], json::array({two}));
  EXPECT_EQ(written["leftovers"][0]["bytes"], 9);
  EXPECT_EQ(written["large_files"].size(), 1u);
  EXPECT_FALSE(listed(server(), a));
  EXPECT_TRUE(listed(server(), b));

  testing::removeFile(two);
  testing::removeFile(b);
  std::filesystem::remove_all(home + "/Movies");
  // After this, every large file and leftover path is gone, so both lists encode as null, both in
  // the file and in the reply.
  post("/api/files/forget", R"({"paths":[")" + two + R"(",")" + b + R"(",")" + home + "/Movies\"]}");
  written = json::parse(storageFile());
  EXPECT_EQ(written["leftovers"], nullptr);
  EXPECT_EQ(written["large_files"], nullptr);
  EXPECT_EQ(getJSON("/api/storage")["storage"]["large_files"], nullptr);
  // A forgotten folder stays listed: folders are only ever revealed.
  EXPECT_EQ(written["folders"][0]["path"], home + "/Movies");
  EXPECT_TRUE(listed(server(), home + "/Movies"));
  // An empty path is never listed.
  EXPECT_FALSE(listed(server(), ""));
}

TEST_F(StorageRoutes, ForgetWithoutAResultOnlyRemembers) {
  start();
  testing::removeFile(a);
  // With no result held, forget only adds a to the remembered set and writes no file.
  EXPECT_EQ(post("/api/files/forget", R"({"paths":[")" + a + "\"]}").body, R"({"forgot":[")" + a + "\"]}\n");
  EXPECT_FALSE(testing::pathExists(statePath("storage.json")));
  // The next scan still lists the file; it is dropped on arrival.
  EXPECT_EQ(post("/api/storage/rescan", "").status, 200);
  waitForStorageIdle();
  EXPECT_FALSE(listed(server(), a));
  EXPECT_TRUE(listed(server(), b));
  EXPECT_EQ(storageFile().find(a), std::string::npos);
}

TEST_F(StorageRoutes, APathTrashedMidScanIsAbsentAtItsEnd) {
  scanGate = std::make_unique<gate>();
  start();
  hold(saved);
  EXPECT_EQ(post("/api/storage/rescan", "").body, "{\"started\":true}\n");
  // The scan is now blocked at the gate. While it is held, the trash route moves a and forgets it.
  ASSERT_TRUE(scanGate->arrived());
  HttpReply moved = post("/api/files/trash", R"({"paths":[")" + a + "\"]}");
  EXPECT_EQ(moved.body, R"({"free_now":123,"trashed":[")" + a + "\"]}\n");
  scanGate->open();
  waitForStorageIdle();
  EXPECT_FALSE(listed(server(), a));
  EXPECT_EQ(storageFile().find(a), std::string::npos);
  EXPECT_EQ(storageFile(), encodeIndented(*server().storage.result));
}

TEST_F(StorageRoutes, TrashRefusesWhileAnotherRunsAndBeforeAnyResult) {
  trashGate = std::make_unique<gate>();
  start();
  // Trash is refused while no result is held. The bodies that follow are rejected as well,
  // including an empty or null paths list, which forget would accept.
  EXPECT_EQ(post("/api/files/trash", R"({"paths":[")" + a + "\"]}").body,
            "Tarn Room hasn't measured this Mac yet\n");
  for (const char* bad : {"x", "null", "{}", R"({"paths":[]})", R"({"paths":null})"}) {
    EXPECT_EQ(post("/api/files/trash", bad).status, 400) << bad;
  }
  hold(saved);
  auto first = std::async(std::launch::async, [&] { return post("/api/files/trash", R"({"paths":[")" + a + "\"]}"); });
  ASSERT_TRUE(trashGate->arrived());
  HttpReply second = post("/api/files/trash", R"({"paths":[")" + b + "\"]}");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "Tarn Room is already moving files to the Trash\n");
  trashGate->open();
  EXPECT_EQ(first.get().body, R"({"free_now":123,"trashed":[")" + a + "\"]}\n");
  EXPECT_EQ(withFakes([&] { return trashCalls.size(); }), 1u);
}

TEST_F(StorageRoutes, APartialMoveReportsLogsAndForgetsWhatMoved) {
  start();
  hold(saved);
  withFakes([&] {
    trashMoves = 2;
    trashResult = error("exit status 1");
  });
  // With trashMoves = 2, a and one move and b fails. The repeated a shows up neither among the
  // moved paths nor among those left in place.
  HttpReply r = post("/api/files/trash", R"({"paths":[")" + a + R"(",")" + one + R"(",")" + b + R"(",")" + a + "\"]}");
  EXPECT_EQ(r.body, R"({"error":"Finder left 1 in place: )" + b + R"(","free_now":123,"trashed":[")" + a +
                        R"(",")" + one + "\"]}\n");
  // The ledger records only the paths that moved.
  EXPECT_EQ(ledgerText(), R"({"action":"trash","paths":[")" + a + R"(",")" + one + "\"]}\n");
  EXPECT_FALSE(listed(server(), a));
  EXPECT_FALSE(listed(server(), one));
  EXPECT_TRUE(listed(server(), b));
  json written = json::parse(storageFile());
  EXPECT_EQ(written["large_files"].size(), 1u);

  // A retry of a moved path is refused: it is no longer in the last scan.
  r = post("/api/files/trash", R"({"paths":[")" + a + "\"]}");
  // a was forgotten after it moved, so it is no longer listed, and the retry is refused with an
  // empty trashed list.
  EXPECT_EQ(json::parse(r.body)["error"], a + " wasn't in the last scan, so Tarn Room won't move it");
  EXPECT_EQ(json::parse(r.body)["trashed"], json::array());
}

TEST_F(StorageRoutes, RevealShowsOnlyListedPaths) {
  start();
  hold(saved);
  const std::string unlisted = file("Movies/c.mov");
  HttpReply refused = post("/api/files/reveal", R"({"path":")" + unlisted + "\"}");
  // An existing file the last scan did not list gets 403. "{}" also gets 403, because a missing
  // path is empty and an empty path is never listed. A body that is not JSON gets 400.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Tarn Room only shows files its last scan listed\n");
  EXPECT_EQ(post("/api/files/reveal", "{}").status, 403);
  EXPECT_EQ(post("/api/files/reveal", "x").status, 400);
  EXPECT_TRUE(withFakes([&] { return revealCalls.empty(); }));

  EXPECT_EQ(post("/api/files/reveal", R"({"path":")" + home + "/Movies\"}").body, "{\"ok\":true}\n");
  EXPECT_EQ(withFakes([&] { return revealCalls; }), std::vector<std::string>{home + "/Movies"});
  withFakes([&] { revealResult = error("exit status 4"); });
  HttpReply failed = post("/api/files/reveal", R"({"path":")" + a + "\"}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "exit status 4\n");
}

TEST_F(StorageRoutes, TheFileAlwaysParsesAndEndsAsTheLastResultPublished) {
  // A forget and a scan each writing their own result could land in either
  // order; the file must end as the result the server holds.
  std::vector<std::string> files;
  // The scan lists 24 real files. The main thread removes and forgets each one while another
  // thread starts twelve scans.
  for (int i = 0; i < 24; i++) files.push_back(file("Big/f" + std::to_string(i)));
  for (const std::string& f : files) scanned.LargeFiles.push_back(largeFile(f));
  start();

  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  // The reader checks that every read of storage.json parses. Writes that interleaved could leave
  // a half-written file for this check to catch.
  std::thread reader([&] {
    while (!done) {
      std::optional<std::string> text = stateReadText("storage.json");
      if (text && !parseJSON(*text).ok()) badReads++;
    }
  });
  std::thread rescans([&] {
    for (int started = 0; started < 12;) {
      // Only rescans that start count, so the loop spins until twelve have each found no scan
      // running.
      if (refreshStorage(server())) started++;
      std::this_thread::yield();
    }
  });
  for (const std::string& f : files) {
    testing::removeFile(f);
    forget(server(), {f});
  }
  rescans.join();
  waitForStorageIdle();
  done = true;
  reader.join();

  EXPECT_EQ(badReads, 0);
  std::shared_ptr<const Storage> held;
  {
    std::lock_guard<std::mutex> lock(server().mu);
    held = server().storage.result;
  }
  EXPECT_EQ(storageFile(), encodeIndented(*held));
  // Each forgotten path stays remembered, so a scan that ends after the forget still drops it.
  // None of the 24 files is listed at the end.
  for (const std::string& f : files) EXPECT_FALSE(listed(server(), f)) << f;
}

}  // namespace
}  // namespace tarn
