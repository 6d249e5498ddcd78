/*
 * Tests how tmutil listings are parsed, and the snapshot scan step against a fake tmutil that is
 * found first on PATH. They also cover the thinning action's arguments and error text, the title's
 * singular form, and the cases that yield nothing: a heading alone, a failing run, a missing tool
 * or a listing that hangs. A further test checks that a failed thinning is recorded while freeing
 * goes on, and a table of cases checks snapshotNote's arithmetic. The fixture points HOME, the
 * state folder and PATH into a temporary folder, so each test touches only that folder.
 */
#include "core/snapshots.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "core/freeing.h"
#include "core/scanner.h"
#include "harness.h"

namespace tarn {
namespace {

using testing::readFile;
using testing::writeFile;
using testing::writeScript;

// Decimal gigabytes, so 10 * GB prints as "10.0 GB" in the notes compared below.
constexpr int64_t GB = 1000000000;

// Local time one hour ahead of UTC, with no daylight saving to guess about.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a fixed offset, each local time in a name maps to UTC by subtracting exactly one hour:
    // 14:05:09 local becomes 13:05:09Z.
    setenv("TZ", "XXX-1", 1);
    tzset();
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    // The temporary folder's bin comes first so the fake tmutil wins; the system folders follow so
    // that sh and the tools in the scripts still resolve.
    setenv("PATH", (dir_ / "bin:/usr/bin:/bin").c_str(), 1);
    testing::makeDirs(dir_ / "bin");
  }
  void TearDown() override {
    // TZ is unset and re-read so that later tests see the system zone again.
    unsetenv("TZ");
    tzset();
  }
  // A tmutil that records its arguments, one per line, and then runs `then`.
  void fakeTmutil(const std::string& then) {
    // The arguments file is overwritten on every run, so args() shows only the latest call.
    writeScript(dir_ / "bin", "tmutil",
                "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + (dir_ / "args") + "'\n" + then + "\n");
  }
  std::string args() { return readFile(dir_ / "args"); }
  Report scanSnapshots() {
    // Only the snapshot step runs, so the report's plan can hold nothing but the snapshot item.
    std::vector<scanStep> steps = {{"Time Machine snapshots", [](scanner& s) { s.snapshots(); }}};
    return buildReportWith(defaultConfig(), nullptr, steps, [](scanner&) {});
  }
  testing::TempDir dir_;
};

// The second entry carries leading and trailing spaces to show that names are trimmed.
const char* const kListing =
    "Snapshots for disk /:\n"
    "com.apple.TimeMachine.2025-03-01-140509.local\n"
    "   com.apple.TimeMachine.2025-03-02-081500.local  \n";

// A trailing ".local" is optional. A leap day is accepted only in a leap year, while hour 24,
// minute 60, month 13, extra text after ".local" and wrong digit counts all leave the time zero.
TEST_F(SnapshotTest, ReadsNamesAndLocalTimes) {
  const struct {
    std::string line;
    std::string at;  // "" for the zero time
  } cases[] = {
      {"com.apple.TimeMachine.2025-03-01-140509.local", "2025-03-01T13:05:09Z"},
      {"  com.apple.TimeMachine.2025-03-02-081500.local\t", "2025-03-02T07:15:00Z"},
      {"com.apple.TimeMachine.2025-03-02-081500", "2025-03-02T07:15:00Z"},
      {"com.apple.TimeMachine.2024-02-29-000000.local", "2024-02-28T23:00:00Z"},
      {"com.apple.TimeMachine.2025-03-02-081500.local.old", ""},
      {"com.apple.TimeMachine.2025-02-29-081500.local", ""},
      {"com.apple.TimeMachine.2025-13-02-081500.local", ""},
      {"com.apple.TimeMachine.2025-03-02-240000.local", ""},
      {"com.apple.TimeMachine.2025-03-02-086000.local", ""},
      {"com.apple.TimeMachine.2025-03-02-0815.local", ""},
      {"com.apple.TimeMachine.2025-3-02-0081500.local", ""},
      {"com.apple.TimeMachine.", ""},
  };
  for (const auto& c : cases) {
    // Every case, bad times included, still yields exactly one snapshot whose name is the trimmed
    // line.
    const std::vector<Snapshot> got = readSnapshotListing("Snapshots for disk /:\n" + c.line + "\n");
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].Name, std::string(trimSpace(c.line)));
    if (c.at.empty()) {
      EXPECT_TRUE(got[0].At.isZero()) << c.line;
    } else {
      EXPECT_EQ(got[0].At.utc().format(), c.at) << c.line;
      // The time keeps the local offset of +3600 s rather than being turned into UTC.
      EXPECT_EQ(got[0].At.offsetSeconds(), 3600);
    }
  }
  // Lines that lack the Time Machine prefix, and blank lines, yield no snapshot.
  EXPECT_TRUE(readSnapshotListing("Snapshots for disk /:\ncom.apple.other.2025-03-01-140509\n\n").empty());
}

TEST_F(SnapshotTest, StepListsSnapshotsAndOffersThinning) {
  fakeTmutil(std::string("printf '") + kListing + "'");
  Report r = scanSnapshots();
  // The scan lists snapshots with "listlocalsnapshots /".
  EXPECT_EQ(args(), "listlocalsnapshots\n/\n");
  ASSERT_EQ(r.Snapshots.size(), 2u);
  EXPECT_EQ(r.Snapshots[0].Name, "com.apple.TimeMachine.2025-03-01-140509.local");
  EXPECT_EQ(r.Snapshots[1].At.utc().format(), "2025-03-02T07:15:00Z");
  ASSERT_EQ(r.Plan.size(), 1u);
  const Item& it = r.Plan[0];
  // The whole encoded line is compared, so field order, the default bytes and auto false are
  // pinned along with the text.
  EXPECT_EQ(encodeLine(it),
            "{\"id\":\"snapshots\",\"title\":\"2 Time Machine local snapshots\",\"why\":\"They keep deleted files "
            "on disk until they expire, usually within a day, so space freed now may not show until then. "
            "Removing them does not touch the backups on your Time Machine drive.\",\"kind\":\"yours\","
            "\"bytes\":0,\"auto\":false,\"owner\":\"timemachine\",\"cmd\":\"tmutil thinlocalsnapshots / (may ask "
            "for your password)\"}\n");
  ASSERT_TRUE(it.action);

  // Thinning: the fixed arguments, success on exit 0.
  fakeTmutil("exit 0");
  // An empty error from the action means success.
  EXPECT_FALSE(it.action());
  EXPECT_EQ(args(), "thinlocalsnapshots\n/\n999999999999\n4\n");
  // A failure carries tmutil's own words; nothing may be read from input.
  fakeTmutil("read x && echo 'got input'; echo '  Thinning requires root.  '; echo oops >&2; exit 1");
  EXPECT_EQ(it.action().message(),
            "tmutil needs an admin here: run sudo tmutil thinlocalsnapshots / 999999999999 4 "
            "(Thinning requires root.  \noops)");
}

TEST_F(SnapshotTest, OneSnapshotIsSingular) {
  fakeTmutil("echo com.apple.TimeMachine.2025-03-01-140509.local");
  Report r = scanSnapshots();
  ASSERT_EQ(r.Plan.size(), 1u);
  EXPECT_EQ(r.Plan[0].Title, "1 Time Machine local snapshot");
}

TEST_F(SnapshotTest, NothingWhenTmutilHasNothingToSay) {
  // Each case must leave both the snapshot list and the plan empty.
  const std::pair<const char*, std::string> cases[] = {
      {"heading only", "echo 'Snapshots for disk /:'"},
      {"failing", std::string("printf '") + kListing + "'; exit 1"},
      {"missing", ""},
  };
  for (const auto& [what, script] : cases) {
    // The previous script is removed first so that the "missing" case really has no tmutil on
    // PATH.
    std::remove((dir_ / "bin/tmutil").c_str());
    if (!script.empty()) fakeTmutil(script);
    Report r = scanSnapshots();
    EXPECT_TRUE(r.Snapshots.empty()) << what;
    EXPECT_TRUE(r.Plan.empty()) << what;
    // The first "snapshots": key in the encoded report must be the null one, so an empty list
    // encodes as null rather than as [].
    EXPECT_EQ(encodeLine(r).find("\"snapshots\":null"), encodeLine(r).find("\"snapshots\":")) << what;
  }
}

TEST_F(SnapshotTest, HangingListingGivesUpAfterTenSeconds) {
  // The listing is printed before the hang, yet it is still discarded once the listing gives up.
  fakeTmutil(std::string("printf '") + kListing + "'; sleep 60");
  const auto start = std::chrono::steady_clock::now();
  Report r = scanSnapshots();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.Snapshots.empty());
  EXPECT_TRUE(r.Plan.empty());
  // The bounds leave slack on both sides of the ten-second limit for a slow machine.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(SnapshotTest, FailedThinningIsRecordedAndFreeingGoesOn) {
  // The scan is run against a listing that succeeds, so the plan holds the snapshot item before
  // the item that must run after it.
  fakeTmutil(std::string("printf '") + kListing + "'");
  Report r = scanSnapshots();
  Item after;
  after.ID = "after";
  after.Kind = "rebuild";
  bool ran = false;
  after.action = [&] {
    ran = true;
    return error();
  };
  r.Plan.push_back(after);
  // From here on thinning fails with exit 64.
  fakeTmutil("echo 'not permitted'; exit 64");
  // The predicate accepts every item, so both items are attempted in plan order.
  const auto results = Freeing(r, [](const Item&) { return true; }, nullptr);
  ASSERT_EQ(results.size(), 2u);
  // The error carries tmutil's output, and the item after it still runs.
  EXPECT_EQ(results[0].Err,
            "tmutil needs an admin here: run sudo tmutil thinlocalsnapshots / 999999999999 4 (not permitted)");
  EXPECT_TRUE(ran);
  // The failure is also appended to the ledger in the state folder.
  EXPECT_NE(readFile(dir_ / "state/tarn/ledger.jsonl").find("\"err\":\"tmutil needs an admin here"),
            std::string::npos);
}

TEST(SnapshotNote, SaysHowMuchTheSnapshotsHold) {
  Report one;
  one.Snapshots = {{"com.apple.TimeMachine.2025-03-01-140509.local", timestamp()}};
  const std::string tail =
      " of what Tarn Room freed is held by 1 Time Machine local snapshot and comes back when they expire, "
      "usually within a day. tarn free --only snapshots releases it now.";
  const struct {
    int64_t planned, gained;
    std::string note;
  } cases[] = {
      {10 * GB, 4 * GB, "6.0 GB" + tail},
      {10 * GB, 5 * GB, ""},
      {10 * GB, -1 * GB, "10.0 GB" + tail},
      {0, -1 * GB, ""},
      {-5, -10, ""},
      {3, 1, ""},
      {3, 0, "<1 MB" + tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshotNote(one, c.planned, c.gained), c.note) << c.planned << " " << c.gained;
  }
  Report two = one;
  two.Snapshots.push_back(one.Snapshots[0]);
  // Two snapshots switch the sentence to the plural.
  EXPECT_NE(snapshotNote(two, 10 * GB, 0).find("held by 2 Time Machine local snapshots and"), std::string::npos);
  // A report with no snapshots never gets a note.
  EXPECT_EQ(snapshotNote(Report(), 10 * GB, 0), "");
}

}  // namespace
}  // namespace tarn
