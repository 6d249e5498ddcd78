/*
 * Tests for timestamp and the duration helpers: the zero time, formatting with fraction trimming
 * and out-of-range years, parse round trips and rejections, local offsets under a temporarily set
 * TZ, saturation in since, duration rounding and duration parsing.
 */
#include "base/timestamp.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tarn {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Timestamp, ZeroTimeFormatsAndIsZero) {
  timestamp zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.format(), "0001-01-01T00:00:00Z");
  // The Unix epoch is not the zero time, which is year 1.
  EXPECT_FALSE(timestamp::fromUnixUTC(0).isZero());
}

TEST(Timestamp, FormatKeepsOffsetAndTrimsFraction) {
  EXPECT_EQ(timestamp::fromUnixUTC(1700000000, 120000000).format(), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(timestamp::fromUnixUTC(1700000000, 1).format(), "2023-11-14T22:13:20.000000001Z");
  EXPECT_EQ(timestamp::fromUnixUTC(1700000000, 999999999).formatSeconds(), "2023-11-14T22:13:20Z");
  auto t = timestamp::parse("2024-03-01T10:00:00.5-07:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->format(), "2024-03-01T10:00:00.5-07:30");
  EXPECT_EQ(t->utc().format(), "2024-03-01T17:30:00.5Z");
  // Years we cannot write stand for "no date".
  EXPECT_EQ(timestamp::fromUnixUTC(400000000000LL).format(), "0001-01-01T00:00:00Z");
  // 400 days before 0001-01-01 falls in year -1, because year 0 has 366 days; year -1 is outside
  // 0000..9999.
  EXPECT_EQ(timestamp::fromUnixUTC(-62135596800LL - 400 * 86400).format(), "0001-01-01T00:00:00Z");
}

TEST(Timestamp, ParseRoundTripsAndRejects) {
  for (const char* text : {"2026-12-12T19:18:28Z", "0001-01-01T00:00:00Z", "2000-02-29T23:59:59.123456789+05:45",
                           "1969-12-31T23:59:59.9Z"}) {
    auto t = timestamp::parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->format(), text);
  }
  EXPECT_TRUE(timestamp::parse("0001-01-01T00:00:00Z")->isZero());
  for (const char* bad : {"", "2026-12-12", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2026-12-12T19:18:28", "2026-12-12T19:18:28Zx", "2026-12-12T19:18:28.Z"}) {
    EXPECT_FALSE(timestamp::parse(bad)) << bad;
  }
}

TEST(Timestamp, LocalOffsetFollowsTZ) {
  // The old TZ is saved and restored, and tzset is called after each change so localtime_r and
  // mktime read the new zone.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(timestamp::fromUnix(0).format(), "1970-01-01T05:30:00+05:30");
  auto t = timestamp::fromLocal(2024, 1, 2, 3, 4, 5);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->format(), "2024-01-02T03:04:05+05:30");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Timestamp, SinceSaturates) {
  timestamp now = timestamp::fromUnixUTC(1700000000);
  // Roughly 2000 years is far more than an int64 of nanoseconds can hold, so the result saturates.
  EXPECT_EQ(now.since(timestamp()), nanoseconds(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(now.add(seconds(90)).since(now), seconds(90));
}

TEST(Duration, FormatRoundsToTenths) {
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "0s"},           {milliseconds(49), "0s"},
      {milliseconds(50), "100ms"},      {milliseconds(800), "800ms"},
      {milliseconds(1340), "1.3s"},     {milliseconds(1350), "1.4s"},
      {seconds(240), "4m0s"},           {milliseconds(3723400), "1h2m3.4s"},
      {seconds(3605), "1h0m5s"},        {milliseconds(-1350), "-1.4s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(formatDuration(d), want) << d.count();
  EXPECT_EQ(durationString(nanoseconds(1500)), "1.5µs");
  EXPECT_EQ(durationString(nanoseconds(12)), "12ns");
}

TEST(Duration, Parse) {
  const std::pair<const char*, nanoseconds> good[] = {
      {"5m", seconds(300)},    {"90s", seconds(90)},      {"1h30m", seconds(5400)},
      {"1.5h", seconds(5400)}, {"0", nanoseconds(0)},     {"-2m", seconds(-120)},
      {"300ms", milliseconds(300)}, {"+1s", seconds(1)},  {"1us", nanoseconds(1000)},
      {".5s", milliseconds(500)},
  };
  for (const auto& [text, want] : good) {
    auto d = parseDuration(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_EQ(*d, want) << text;
  }
  // "5" lacks a unit and "9999999999h" overflows.
  for (const char* bad : {"", "5", "m", "5x", "1.h5", "-", ".s", "9999999999h"}) {
    EXPECT_FALSE(parseDuration(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tarn
