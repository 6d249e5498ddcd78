/*
 * Tests Engine against a fake tarn binary in a scratch home. The areas covered are the streamed
 * output of a scan, the repeating timers, reading config and cached files, parsing the floor, the
 * slice arithmetic, the background disk run that refreshes storage, and child processes that
 * outlive the engine. EngineTest builds each engine with the fake binary and a disk-space function
 * that reads disk_ at call time, so a test can change the free space after construction.
 * ProgressRecorder listens to Engine::changed and keeps each distinct (done, total, step) it sees,
 * which lets a test compare the whole progress sequence of a scan.
 */
#include "model/engine.h"

#include <sys/resource.h>

#include <memory>
#include <tuple>

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using namespace std::chrono_literals;
using testing::ageFile;
using testing::processRunning;
using testing::runningChildren;
using testing::runTimersStartedBefore;
using testing::waitFor;
using testing::writeFile;

// One "report" line as the status stream emits it, without the trailing line feed (callers add
// it). Capacity is fixed at 1e12 and free at 5, so only floor and version tell lines apart.
QByteArray reportLine(int64_t floor, const char* version) {
  return QStringLiteral(
             R"({"report":{"capacity":1000000000000,"floor":%1,"free":5,"version":"%2"},"type":"report"})")
      .arg(floor)
      .arg(QLatin1String(version))
      .toUtf8();
}

// Contents for a cached report.json. Its agents hold 100 + 20 bytes, which is the 120 that
// agentsTotal reports after start.
QByteArray reportFile(const char* version) {
  return QStringLiteral(R"({"free":1,"capacity":2,"floor":3,"version":"%1","agents":[
      {"id":"a","name":"A","bytes":100,"live":true},{"id":"b","name":"B","bytes":20,"live":false}]})")
      .arg(QLatin1String(version))
      .toUtf8();
}

class EngineTest : public testing::ScratchHome {
 protected:
  // Fills in the binary and disk space only when the caller left them unset, so a test can pass
  // its own. The lambda reads disk_ on every call, so assigning disk_ later (for example
  // DiskSpace{7, 8}) shows up at the next refresh.
  std::unique_ptr<Engine> makeEngine(EngineOptions options = {}) {
    if (options.binary.isEmpty()) options.binary = fake_.binary();
    if (!options.diskSpace) {
      options.diskSpace = [this]() -> std::optional<DiskSpace> { return disk_; };
    }
    auto engine = std::make_unique<Engine>(std::move(options));
    // onChange_ counts the engine's onChange callback. It is counted separately from the changed
    // signal, and the two can differ.
    engine->setOnChange([this] { ++onChange_; });
    return engine;
  }

  // Default disk: 90 GB free of 1 TB. The floor, free and slice expectations below rest on these
  // numbers.
  std::optional<DiskSpace> disk_ = DiskSpace{90'000'000'000, 1'000'000'000'000};
  int onChange_ = 0;
};

using Progress = std::tuple<int64_t, int64_t, QString>;

// Every (done, total, step) the engine publishes from now on, each change
// once, in order.
class ProgressRecorder {
 public:
  // Starts last_ at the current state, so only changes made after construction are recorded.
  // Comparing with last_ drops changed signals that leave progress as it was.
  explicit ProgressRecorder(Engine& engine) : last_(current(engine)) {
    // Using the engine as the context object ends the connection when the engine is destroyed.
    QObject::connect(&engine, &Engine::changed, &engine, [this, &engine] {
      Progress now = current(engine);
      if (now != last_) seen.push_back(now);
      last_ = now;
    });
  }
  std::vector<Progress> seen;

 private:
  static Progress current(const Engine& engine) {
    return {engine.progressDone(), engine.progressTotal(), engine.progressStep()};
  }
  Progress last_;
};

// A line split across chunks (here mid-key, "st" then "ep") must be joined before decoding. Of two
// whole report lines in one chunk the later wins, and the unterminated third is ignored. The
// report's floor of 80 GB replaces the 25 GB read from config, and progress returns to {0, 0, ""}
// when the scan ends.
TEST_F(EngineTest, StreamGivesProgressInOrderAndKeepsTheLastWholeReport) {
  writeFile(configFile(), R"({"floor_gb": 25})");
  fake_.statusChunks({
      R"({"done":0,"found":0,"step":"Go build cache","total":12,"type":"progress"})"
      "\n"
      R"({"done":1,"found":9,"st)",
      R"(ep":"Temp folders","total":12,"type":"progress"})"
      "\n",
      reportLine(70'000'000'000, "first") + "\n" + reportLine(80'000'000'000, "second") + "\n",
      // A last line without a line feed is cut short: never used.
      reportLine(90'000'000'000, "unfinished"),
  });
  // A fixed clock, so measuredAt can be compared exactly with the scan's end.
  const QDateTime clock = QDateTime::fromString("2024-06-01T12:00:00Z", Qt::ISODate);
  EngineOptions options;
  options.now = [&] { return clock; };
  auto engine = makeEngine(std::move(options));
  engine->readFloor();
  ASSERT_EQ(engine->floor(), 25'000'000'000);
  ProgressRecorder progress(*engine);

  engine->scan();
  ASSERT_TRUE(engine->scanning());
  // scanning is true as soon as scan() returns and turns false only after the fake's output has
  // been read.
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));

  EXPECT_EQ(progress.seen, (std::vector<Progress>{
                               {0, 12, "Go build cache"}, {1, 12, "Temp folders"}, {0, 0, ""}}));
  ASSERT_TRUE(engine->report());
  EXPECT_EQ(engine->report()->version, QStringLiteral("second"));
  EXPECT_EQ(engine->floor(), 80'000'000'000);
  EXPECT_EQ(engine->measuredAt(), clock) << "the end of the scan, by the engine's clock";
  EXPECT_EQ(fake_.runs("status").size(), 1u);
}

// Each case starts from a loaded cached report, so "cached" as the expected version means the
// stream left the report unchanged.
TEST_F(EngineTest, StreamVariants) {
  const QByteArray good = reportLine(70'000'000'000, "new") + "\n";
  struct Case {
    const char* name;
    std::vector<QByteArray> chunks;
    const char* expectedVersion;  // "cached" when the report stays as it was
    std::vector<Progress> expectedProgress;
  };
  // In the case with a good report followed by a report line with no report object, the good
  // report is dropped too and the cached one stays. A progress line missing done or total changes
  // nothing, so not even the end-of-scan reset is recorded.
  const Case cases[] = {
      {"no report line",
       {R"({"done":3,"step":"Xcode","total":12,"type":"progress"})"
        "\n"},
       "cached",
       {{3, 12, "Xcode"}, {0, 0, ""}}},
      {"progress without total or done changes nothing",
       {R"({"done":3,"step":"Xcode","type":"progress"})"
        "\n"
        R"({"total":12,"step":"Xcode","type":"progress"})"
        "\n"},
       "cached",
       {}},
      {"progress without step",
       {R"({"done":2,"total":12,"type":"progress"})"
        "\n"},
       "cached",
       {{2, 12, ""}, {0, 0, ""}}},
      {"lines that do not decode are skipped",
       {"not json\n",
        R"({"done":2,"total":"12","type":"progress"})"
        "\n",
        good,
        R"({"type":"report","report":{"free":1}})"
        "\n"},
       "new",
       {}},
      {"a report line without a report leaves none",
       {good, R"({"type":"report"})"
              "\n"},
       "cached",
       {}},
      {"an empty stream", {}, "cached", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the fake in the same folder with only this case's chunks, so output from an earlier
    // case cannot leak in.
    QDir(fake_.path(".")).removeRecursively();
    testing::FakeTarn fake(fake_.path("."));
    fake.statusChunks(c.chunks);
    writeFile(statePath("report.json"), reportFile("cached"));
    auto engine = makeEngine();
    engine->loadCached();
    ASSERT_TRUE(engine->report());
    const int64_t floorBefore = engine->floor();
    ProgressRecorder progress(*engine);

    engine->scan();
    ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));

    EXPECT_EQ(engine->report()->version, QLatin1String(c.expectedVersion));
    // The floor is checked only when the report stays, because a new report brings its own floor.
    if (QLatin1String(c.expectedVersion) == QLatin1String("cached")) {
      EXPECT_EQ(engine->floor(), floorBefore);
    }
    EXPECT_EQ(progress.seen, c.expectedProgress);
    // Whatever the stream contained, progress is back to zero and empty once the scan ends.
    EXPECT_EQ(engine->progressDone(), 0);
    EXPECT_EQ(engine->progressTotal(), 0);
    EXPECT_EQ(engine->progressStep(), QString());
  }
}

// While status is held the first scan stays running, and the two later calls return without
// starting anything. The first scan's start fires onChange once.
TEST_F(EngineTest, ScanWhileScanningIsDropped) {
  fake_.hold("status");
  auto engine = makeEngine();
  engine->scan();
  engine->scan();
  engine->scan();
  EXPECT_EQ(onChange_, 1);
  EXPECT_EQ(runningChildren(*engine, "status"), 1);
  // Waits until the fake has logged its run, so the release reaches a running process.
  ASSERT_TRUE(waitFor([&] { return fake_.runs("status").size() == 1; }));
  fake_.release("status");
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
  EXPECT_EQ(fake_.runs("status").size(), 1u);
  EXPECT_EQ(onChange_, 2) << "the end of the scan refreshes free space";
}

// A binary that cannot start ends the scan without a report. The free space is still refreshed
// from disk_ as set after construction: 7.
TEST_F(EngineTest, MissingBinaryEndsTheScanAtOnce) {
  EngineOptions options;
  options.binary = root_.filePath("nowhere/tarn");
  auto engine = makeEngine(std::move(options));
  disk_ = DiskSpace{7, 8};
  engine->scan();
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }, 5s));
  EXPECT_FALSE(engine->report());
  EXPECT_EQ(engine->free(), 7) << "free space refreshed";
  EXPECT_EQ(onChange_, 2);
  engine->scan();
  EXPECT_TRUE(engine->scanning()) << "a later scan tries again";
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }, 5s));
}

// A bare name like "tarn" is made absolute rather than searched on PATH. With no binary given, the
// default is "tarn" beside the application's own executable.
TEST_F(EngineTest, BinaryIsNeverLookedUpOnPath) {
  EngineOptions options;
  options.binary = "tarn";
  auto engine = makeEngine(std::move(options));
  EXPECT_TRUE(QFileInfo(engine->binary()).isAbsolute()) << engine->binary().toStdString();
  EngineOptions defaults;
  Engine beside(std::move(defaults));
  EXPECT_EQ(beside.binary(), QCoreApplication::applicationDirPath() + "/tarn");
}

// The cases place the stale threshold between 5 and 11 minutes. start() loads the cached file
// whenever it exists, stale or not, and decides to scan before returning.
TEST_F(EngineTest, StartScansOnlyWhenTheCachedReportIsMissingOrStale) {
  struct Case {
    const char* name;
    std::optional<int> ageSeconds;
    bool scans;
  };
  const Case cases[] = {
      {"no report.json", std::nullopt, true},
      {"5 minutes old", 5 * 60, false},
      {"11 minutes old", 11 * 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(statePath("report.json"));
    // Clearing the fake's call log makes runs() count only this case's runs.
    QFile::remove(fake_.path("calls.log"));
    if (c.ageSeconds) {
      writeFile(statePath("report.json"), reportFile("cached"));
      ageFile(statePath("report.json"), *c.ageSeconds);
    }
    auto engine = makeEngine();
    engine->start();
    EXPECT_EQ(engine->scanning(), c.scans);
    EXPECT_EQ(engine->report().has_value(), c.ageSeconds.has_value());
    ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
    EXPECT_EQ(fake_.runs("status").size(), c.scans ? 1u : 0u);
  }
}

// After start, the floor comes from config (42 GB), free comes from disk_, agentsTotal is 100 + 20
// and storage has one category. A lister answering EACCES makes Full Disk Access false. The report
// was just written, so start does not scan. The short timers must then pick up the new free space
// and run status on their own at least twice.
TEST_F(EngineTest, StartReadsEverythingAndTheTimersRepeat) {
  writeFile(configFile(), R"({"floor_gb": 42})");
  writeFile(statePath("report.json"), reportFile("cached"));
  writeFile(statePath("storage.json"),
            R"({"categories":[{"id":"apps","label":"Apps","bytes":5}]})");
  EngineOptions options;
  options.refreshFreeEvery = 50ms;
  options.scanEvery = 200ms;
  options.listFolder = [](const QString&) { return EACCES; };
  auto engine = makeEngine(std::move(options));
  engine->start();
  EXPECT_EQ(engine->floor(), 42'000'000'000);
  EXPECT_EQ(engine->free(), 90'000'000'000);
  EXPECT_EQ(engine->agentsTotal(), 120);
  ASSERT_TRUE(engine->storage());
  EXPECT_EQ(engine->storage()->segments.size(), 1u);
  EXPECT_FALSE(engine->fullDiskAccess());
  EXPECT_FALSE(engine->scanning());

  disk_ = DiskSpace{1, 2};
  ASSERT_TRUE(waitFor([&] { return engine->free() == 1; }));
  ASSERT_TRUE(waitFor([&] { return fake_.runs("status").size() >= 2; }));
}

// floor_gb is taken in decimal gigabytes: 0.5 gives 500,000,000 and 60.7 gives 60,700,000,000.
// Zero, negative, non-number, null, a missing key, a non-object, broken JSON or a missing file all
// keep the engine's starting floor of 60 GB. 1e30 clamps to INT64_MAX, while 1e400 is rejected and
// leaves the floor as it was.
TEST_F(EngineTest, ReadFloor) {
  struct Case {
    const char* config;  // nullptr: no config.json
    int64_t expected;
  };
  const int64_t kUnchanged = 60'000'000'000;
  const Case cases[] = {
      {R"({"floor_gb": 25})", 25'000'000'000},
      {R"({"floor_gb": 0.5, "repo_roots": ["~/src"]})", 500'000'000},
      {R"({"floor_gb": 60.7})", 60'700'000'000},
      {R"({"floor_gb": 0})", kUnchanged},
      {R"({"floor_gb": -3})", kUnchanged},
      {R"({"floor_gb": "60"})", kUnchanged},
      {R"({"floor_gb": true})", kUnchanged},
      {R"({"floor_gb": null})", kUnchanged},
      {R"({"go_cache_cap_gb": 10})", kUnchanged},
      {R"([25])", kUnchanged},
      {R"({"floor_gb": 25)", kUnchanged},
      {nullptr, kUnchanged},
      {R"({"floor_gb": 1e30})", INT64_MAX},
      {R"({"floor_gb": 1e400})", kUnchanged},
  };
  for (const Case& c : cases) {
    QFile::remove(configFile());
    if (c.config) writeFile(configFile(), c.config);
    auto engine = makeEngine();
    engine->readFloor();
    EXPECT_EQ(engine->floor(), c.expected) << (c.config ? c.config : "no file");
  }
}

// The state folder is $XDG_STATE_HOME + "/tarn" taken as given, so a trailing slash yields "//".
// Both variables are unset again so later tests see the defaults under home.
TEST_F(EngineTest, StateAndConfigFollowXdgVariables) {
  EXPECT_EQ(Engine::stateDir(), home() + "/.local/state/tarn");
  EXPECT_EQ(Engine::configFile(), home() + "/.config/tarn/config.json");
  qputenv("XDG_STATE_HOME", "/x/state/");
  qputenv("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(Engine::stateDir(), "/x/state//tarn");
  EXPECT_EQ(Engine::configFile(), "/x/config/tarn/config.json");
  qunsetenv("XDG_STATE_HOME");
  qunsetenv("XDG_CONFIG_HOME");
}

// Each successful refreshFree announces two assignments even when the values are equal, so two
// calls give 4. A failed read (no DiskSpace) keeps free at 90 GB and announces nothing, yet
// onChange still fires, reaching 3. The Full Disk Access probe here gives the value already held,
// so nothing is announced.
TEST_F(EngineTest, EveryAssignmentIsAnnouncedAndRefreshFreeKeepsOldValuesOnFailure) {
  auto engine = makeEngine();
  int changes = 0;
  QObject::connect(engine.get(), &Engine::changed, [&] { ++changes; });
  engine->refreshFree();
  engine->refreshFree();
  EXPECT_EQ(changes, 4) << "equal values are announced too";
  disk_.reset();
  engine->refreshFree();
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(engine->free(), 90'000'000'000);
  EXPECT_EQ(onChange_, 3);
  engine->checkFullDiskAccess();
  EXPECT_EQ(changes, 4) << "Full Disk Access is assigned only when it differs";
}

// A report loaded from cache takes its measuredAt from the file's modification time, about an hour
// ago here.
TEST_F(EngineTest, LoadingFiles) {
  auto engine = makeEngine();
  writeFile(statePath("report.json"), reportFile("one"));
  ageFile(statePath("report.json"), 3600);
  engine->loadCached();
  ASSERT_TRUE(engine->report());
  ASSERT_TRUE(engine->measuredAt());
  EXPECT_NEAR(engine->measuredAt()->secsTo(QDateTime::currentDateTimeUtc()), 3600, 60);

  // This file lacks required report fields, so it is rejected and the earlier report is kept.
  writeFile(statePath("report.json"), R"({"free":1,"capacity":2})");
  engine->loadCached();
  EXPECT_EQ(engine->report()->version, QStringLiteral("one"))
      << "an undecodable file changes nothing";

  // appsTotal sums the apps' bytes. Unlike the report, a storage file that fails to decode clears
  // the summary.
  writeFile(statePath("storage.json"), R"({"apps":[{"bytes":4}]})");
  engine->loadStorage();
  ASSERT_TRUE(engine->storage());
  EXPECT_EQ(engine->storage()->appsTotal, 4);
  writeFile(statePath("storage.json"), R"({"apps":[{"bytes":"4"}]})");
  engine->loadStorage();
  EXPECT_FALSE(engine->storage()) << "an undecodable file clears the summary";
}

TEST_F(EngineTest, Slice) {
  struct Case {
    int64_t capacity;
    int64_t free;
    const char* floorGb;
    double water;
    double floor;
  };
  const Case cases[] = {
      {0, 0, "60", 0.5, 0.65},
      {1'000'000'000'000, 90'000'000'000, "60", 0.5, 2.0 / 3},
      {1'000'000'000'000, 200'000'000'000, "60", 0.04, 2.0 / 3},
      {1'000'000'000'000, 0, "60", 0.98, 2.0 / 3},
      {1'000'000'000'000, 90'000'000'000, "5", 0.04, 5.0 / 6},
      {1'000'000'000'000, 10'000'000'000, "10", 2.0 / 3, 2.0 / 3},
      {1'000'000'000'000, 90'000'000'000, "1e30", 0.98, 0.0},
      {INT64_MAX, INT64_MIN, "60", 0.98, 2.0 / 3},
  };
  for (const Case& c : cases) {
    disk_ = DiskSpace{c.free, c.capacity};
    // The floor goes in as JSON text, so "1e30" passes through readFloor and arrives as INT64_MAX.
    writeFile(configFile(), QByteArray(R"({"floor_gb": )") + c.floorGb + "}");
    auto engine = makeEngine();
    engine->readFloor();
    engine->refreshFree();
    TankLevels levels = engine->slice();
    EXPECT_NEAR(levels.water, c.water, 1e-4) << c.capacity << " " << c.free << " " << c.floorGb;
    EXPECT_NEAR(levels.floor, c.floor, 1e-4) << c.capacity << " " << c.free << " " << c.floorGb;
  }
}

// Before any load the total is 0. After loading, INT64_MAX + 1 stays at INT64_MAX instead of
// overflowing.
TEST_F(EngineTest, AgentsTotalSaturates) {
  writeFile(statePath("report.json"), R"({"free":1,"capacity":2,"floor":3,"agents":[
      {"id":"a","name":"A","bytes":9223372036854775807,"live":true},
      {"id":"b","name":"B","bytes":1,"live":false}]})");
  auto engine = makeEngine();
  EXPECT_EQ(engine->agentsTotal(), 0);
  engine->loadCached();
  EXPECT_EQ(engine->agentsTotal(), INT64_MAX);
}

class StorageRefreshTest : public EngineTest {
 protected:
  // Writes a one-category storage.json with the given label and, when an age is given, backdates
  // it by that many seconds.
  void writeStorage(const char* label, std::optional<int> ageSeconds) {
    writeFile(statePath("storage.json"),
              QStringLiteral(R"({"categories":[{"id":"apps","label":"%1","bytes":5}]})")
                  .arg(label)
                  .toUtf8());
    if (ageSeconds) ageFile(statePath("storage.json"), *ageSeconds);
  }
  // The first segment's label, or an empty string when there is no storage or it has no segments.
  QString segmentLabel(const Engine& engine) {
    return engine.storage() && !engine.storage()->segments.empty()
               ? engine.storage()->segments[0].label
               : QString();
  }
};

// Storage 13 hours old is stale (an 11-hour-old file is fresh, see below). The end of a scan then
// starts one disk run without waiting for it, so scanning turns false while disk is still held,
// and a second scan starts no other. Once the run finishes the engine rereads storage.json, now
// "New". The disk run's nice value is this process's plus 10, capped at 19.
TEST_F(StorageRefreshTest, StaleStorageStartsOneNicedDiskRunAndIsReread) {
  writeStorage("Old", 13 * 3600);
  writeFile(fake_.path("disk.storage.json"),
            R"({"categories":[{"id":"apps","label":"New","bytes":6}]})");
  fake_.hold("disk");
  auto engine = makeEngine();
  engine->loadStorage();
  ASSERT_EQ(segmentLabel(*engine), QStringLiteral("Old"));

  engine->scan();
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
  EXPECT_EQ(runningChildren(*engine, "disk"), 1);
  engine->scan();
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
  EXPECT_EQ(runningChildren(*engine, "disk"), 1)
      << "a second scan ending meanwhile starts no other";
  ASSERT_TRUE(waitFor([&] { return fake_.runs("disk").size() == 1; }));

  fake_.release("disk");
  ASSERT_TRUE(waitFor([&] { return segmentLabel(*engine) == QStringLiteral("New"); }));
  EXPECT_EQ(fake_.runs("disk").size(), 1u);
  const qint64 disk = fake_.runs("disk")[0];
  EXPECT_EQ(fake_.niceOf(disk).toInt(), std::min(getpriority(PRIO_PROCESS, 0) + 10, 19));

  engine->scan();
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
  EXPECT_EQ(runningChildren(*engine, "disk"), 0) << "the reread storage is fresh";
}

// Neither a missing file nor an 11-hour-old one starts a disk run.
TEST_F(StorageRefreshTest, FreshOrMissingStorageStartsNoDiskRun) {
  for (std::optional<int> age : {std::optional<int>(), std::optional<int>(11 * 3600)}) {
    QFile::remove(statePath("storage.json"));
    if (age) writeStorage("Kept", *age);
    auto engine = makeEngine();
    engine->loadStorage();
    engine->scan();
    ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
    EXPECT_EQ(runningChildren(*engine, "disk"), 0) << (age ? "fresh" : "missing");
  }
  EXPECT_TRUE(fake_.runs("disk").empty());
}

// Destroying the engine leaves both its status and disk children running. Each finishes normally
// once released.
TEST_F(EngineTest, ScanAndDiskOutliveTheEngine) {
  writeFile(statePath("storage.json"), R"({})");
  ageFile(statePath("storage.json"), 13 * 3600);
  fake_.hold("disk");
  auto engine = makeEngine();
  engine->loadStorage();
  engine->scan();
  ASSERT_TRUE(waitFor([&] { return !engine->scanning(); }));
  fake_.hold("status");
  engine->scan();
  ASSERT_TRUE(
      waitFor([&] { return fake_.runs("status").size() == 2 && fake_.runs("disk").size() == 1; }));
  const qint64 status = fake_.runs("status")[1];
  const qint64 disk = fake_.runs("disk")[0];

  engine.reset();
  // Gives any timers the engine had started a chance to fire after it is gone.
  runTimersStartedBefore(100ms);
  EXPECT_TRUE(processRunning(status));
  EXPECT_TRUE(processRunning(disk));
  fake_.release("status");
  fake_.release("disk");
  EXPECT_TRUE(waitFor([&] { return fake_.logged(status, "done") && fake_.logged(disk, "done"); }));
}

}  // namespace
}  // namespace tarn::room
