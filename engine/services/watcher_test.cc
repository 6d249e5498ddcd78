/*
 * Tests the watcher's value-only round rules with fixed timestamps and decimal gigabytes: the
 * capped target sum, when a round stays idle, what each freeing mode picks, the totals, the log
 * and notice texts, notice pacing, notice cleaning and watch.json's encoding.
 */
#include "services/watcher.h"

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

namespace tarn {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Decimal gigabyte, the unit the formatted lines use: 71400000000 bytes prints as 71.4 GB.
constexpr int64_t GB = 1000000000;

TEST(WatchTarget, FloorPlusReservationsHeldAtTheLargestCount) {
  EXPECT_EQ(watchTarget(60 * GB, 10 * GB), 70 * GB);
  EXPECT_EQ(watchTarget(60 * GB, 0), 60 * GB);
  // Either operand at the maximum pins the sum there instead of wrapping negative.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(watchTarget(kMax, 10 * GB), kMax);
  EXPECT_EQ(watchTarget(60 * GB, kMax), kMax);
}

TEST(NothingToDo, RoomAndARecentScan) {
  const timestamp now = timestamp::fromUnixUTC(1700000000);
  struct {
    const char* name;
    int64_t free;
    timestamp lastScan;
    bool idle;
  } cases[] = {
      {"free equal to target, scanned 5h59m ago", 70 * GB, now.add(-(hours(5) + minutes(59))), true},
      {"free equal to target, scanned exactly 6h ago", 70 * GB, now.add(-hours(6)), false},
      {"one byte under target", 70 * GB - 1, now.add(-minutes(1)), false},
      {"never scanned", 500 * GB, timestamp(), false},
  };
  // The target stays 70 GB throughout; the exactly-six-hours row is not idle because the age must
  // be strictly under six hours, and a zero lastScan counts as far older.
  for (const auto& c : cases) EXPECT_EQ(nothingToDo(c.free, 70 * GB, c.lastScan, now), c.idle) << c.name;
}

TEST(ChooseFreeing, UnderTheTargetJustEnoughElseTheLeftovers) {
  // 60 GB floor + 10 GB reserved with 65 GB free: about 5 GB are needed.
  freeingChoice over = chooseFreeing(65 * GB, 70 * GB);
  EXPECT_EQ(over.mode, "over the floor");
  // The over-the-floor picker tracks a shortfall: 5 GB needed, a 3 GB item leaves 2 GB, the next 3
  // GB covers it, and a further rebuild item is refused.
  EXPECT_TRUE(over.pick(Item{.ID = "go-cache", .Kind = "rebuild", .Bytes = 3 * GB, .Auto = true}));
  EXPECT_TRUE(over.pick(Item{.ID = "derived", .Kind = "rebuild", .Bytes = 3 * GB, .Auto = true}));
  // The 5 GB are covered now.
  EXPECT_FALSE(over.pick(Item{.ID = "more", .Kind = "rebuild", .Bytes = 3 * GB, .Auto = true}));
  EXPECT_TRUE(over.pick(Item{.ID = "temp", .Kind = "leftover", .Bytes = 1, .Auto = true}));       // leftovers always go
  // An item not marked Auto is refused by this picker.
  EXPECT_FALSE(over.pick(Item{.ID = "yours", .Kind = "yours", .Bytes = 1, .Auto = false}));

  // Free equal to the target is not under it, so this is the sweep mode.
  freeingChoice sweep = chooseFreeing(70 * GB, 70 * GB);
  EXPECT_EQ(sweep.mode, "leftover sweep");
  EXPECT_TRUE(sweep.pick(Item{.ID = "temp", .Kind = "leftover", .Bytes = 1, .Auto = true}));
  // The sweep needs both Auto and Kind leftover: each item here misses one of them.
  EXPECT_FALSE(sweep.pick(Item{.ID = "temp-asks", .Kind = "leftover", .Bytes = 1, .Auto = false}));
  EXPECT_FALSE(sweep.pick(Item{.ID = "go-cache", .Kind = "rebuild", .Bytes = 1, .Auto = true}));
  EXPECT_FALSE(sweep.pick(Item{.ID = "share", .Kind = "share", .Bytes = 1, .Auto = true}));
}

TEST(Totals, CountAttemptsFailuresAndWhatSucceeded) {
  // Results are built in field order; the second has a non-empty Err, so it counts as a step and a
  // failure but its 5 GB stays out of estimated.
  const roundTotals t = totalsOf({{"a", "A", 2 * GB, ""}, {"b", "B", 5 * GB, "exit status 1"}, {"c", "C", 1, ""}});
  EXPECT_EQ(t.steps, 3);
  EXPECT_EQ(t.failed, 1);
  EXPECT_EQ(t.estimated, 2 * GB + 1);
}

TEST(WatchLines, FloorTrimmedAndTheReservationNoted) {
  // fmtGBTrim drops a trailing .0 for the floor, giving 60 GB, while fmtGB keeps it for free and
  // reserved bytes, giving 5.0 GB.
  EXPECT_EQ(nothingToDoLine(71400000000, 60 * GB, 5 * GB),
            "71.4 GB free, floor 60 GB, plus 5.0 GB reserved by agents: nothing to do");
  EXPECT_EQ(nothingToDoLine(71400000000, 60500000000, 0), "71.4 GB free, floor 60.5 GB: nothing to do");
  EXPECT_EQ(roundLine("over the floor", 55200000000, 63100000000, {3, 0, 7900000000}, 60 * GB, 0),
            "over the floor: 55.2 GB free before, 63.1 GB after, freed about 7.9 GB in 3 steps, floor 60 GB");
  // Zero-value totals print "0" for the freed bytes, not "0.0 GB", and use the plural for zero
  // steps.
  EXPECT_EQ(roundLine("leftover sweep", 80 * GB, 80 * GB, {}, 60 * GB, 10 * GB),
            "leftover sweep: 80.0 GB free before, 80.0 GB after, freed about 0 in 0 steps, floor 60 GB, plus "
            "10.0 GB reserved by agents");
}

TEST(RoundNotice, OverTheFloorHourlyFreedAboutBetween) {
  const timestamp ten = timestamp::fromUnixUTC(1700042400);  // a day at 10:00 UTC
  const std::string over =
      "55.0 GB free, over your 60 GB floor. Tarn Room freed what it safely could. The rest needs you: run tarn plan.";
  watchState state;

  // A zero LastNotify is more than an hour old, so the first under-target round notifies and moves
  // LastNotify to ten.
  EXPECT_EQ(roundNotice(55 * GB, 60 * GB, 60 * GB, 0, ten, state), over);
  EXPECT_EQ(state.LastNotify, ten);

  // 10:40, still under: quiet unless a gigabyte or more was freed.
  const timestamp tenForty = ten.add(minutes(40));
  // GB - 1 is one byte short of the threshold, so nothing is said.
  EXPECT_EQ(roundNotice(55 * GB, 60 * GB, 60 * GB, GB - 1, tenForty, state), "");
  EXPECT_EQ(roundNotice(55 * GB, 60 * GB, 60 * GB, GB, tenForty, state),
            "Freed about 1.0 GB without touching any work. 55.0 GB free now.");
  EXPECT_EQ(state.LastNotify, ten);

  // Exactly an hour later is not more than an hour.
  EXPECT_EQ(roundNotice(55 * GB, 60 * GB, 60 * GB, 0, ten.add(hours(1)), state), "");
  const timestamp elevenOh1 = ten.add(minutes(61));
  // Sixty-one minutes is past the hour, so the notice returns and LastNotify moves again.
  EXPECT_EQ(roundNotice(55 * GB, 60 * GB, 60 * GB, 0, elevenOh1, state), over);
  EXPECT_EQ(state.LastNotify, elevenOh1);

  // Back over the target (floor plus reservations): no over-the-floor notice.
  watchState fresh;
  // after equal to target is not under it, and with nothing freed there is no notice and
  // LastNotify stays zero.
  EXPECT_EQ(roundNotice(70 * GB, 70 * GB, 60 * GB, 0, ten, fresh), "");
  EXPECT_TRUE(fresh.LastNotify.isZero());
}

TEST(CleanNotice, BackslashesGoDoubleQuotesTurnSingle) {
  // The input reads say "hi" \o/ \\: every backslash goes, both quotes turn single, and the space
  // before the dropped pair remains at the end.
  EXPECT_EQ(cleanNotice("say \"hi\" \\o/ \\\\"), "say 'hi' o/ ");
}

TEST(WatchState, BothTimesAlwaysWritten) {
  // A zero timestamp is still written, as year one, and the scan time keeps its nanoseconds.
  EXPECT_EQ(encodeIndented(watchState{timestamp::fromUnixUTC(1700000000, 5), timestamp()}),
            "{\n  \"last_scan\": \"2023-11-14T22:13:20.000000005Z\",\n"
            "  \"last_notify\": \"0001-01-01T00:00:00Z\"\n}\n");
}

}  // namespace
}  // namespace tarn
