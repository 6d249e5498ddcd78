/*
 * Tests three layers of the storage path: the time forms parseEngineDate accepts and rejects, the
 * strict rules of decodeStorageScan, and the figures StorageSummary derives. The fixture fixes
 * now, so stale checks do not depend on the clock, and summarize decodes and summarises in one
 * step.
 */
#include "model/storage.h"

#include <gtest/gtest.h>

#include "model/engine_date.h"

namespace tarn::room {
namespace {

TEST(EngineDateTest, Forms) {
  // Expected values are in UTC at millisecond precision, so the first case shows an offset folded
  // into UTC and fraction digits past the third not kept.
  auto utc = [](const char* iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs).toUTC(); };
  struct Case {
    const char* text;
    std::optional<QDateTime> expected;
  };
  // Year 1 gives none, even with an offset, while year 2 parses. A zone of Z, z or a colon offset
  // is required, and a fraction needs one to nine digits.
  const Case cases[] = {
      {"2024-05-01T12:00:00.123456789+01:00", utc("2024-05-01T11:00:00.123Z")},
      {"2024-05-01T12:00:00Z", utc("2024-05-01T12:00:00.000Z")},
      {"2024-05-01T12:00:00.5-02:30", utc("2024-05-01T14:30:00.500Z")},
      {"2024-02-29T23:59:59.999z", utc("2024-02-29T23:59:59.999Z")},
      {"1969-12-31T23:59:59.9Z", utc("1969-12-31T23:59:59.900Z")},
      {"0002-01-01T00:00:00Z", utc("0002-01-01T00:00:00.000Z")},
      {"0001-01-01T00:00:00Z", std::nullopt},
      {"0001-06-01T12:00:00+01:00", std::nullopt},
      {"2024-05-01T12:00:00", std::nullopt},              // no zone
      {"2024-05-01 12:00:00Z", std::nullopt},             // no T
      {"2024-05-01T12:00:00.Z", std::nullopt},            // a bare point
      {"2024-05-01T12:00:00.1234567890Z", std::nullopt},  // ten digits
      {"2024-05-01T12:00:00+0100", std::nullopt},         // offset without colon
      {"2023-02-29T12:00:00Z", std::nullopt},             // no such day
      {"2024-13-01T12:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00Z ", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<QDateTime> parsed = parseEngineDate(QString::fromLatin1(c.text));
    // ASSERT stops the test at the first case whose presence differs, so the value check runs only
    // when both sides hold a date.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
  }
  EXPECT_FALSE(parseEngineDate(std::nullopt));
}

TEST(StorageScanTest, StrictDecoding) {
  struct Case {
    const char* name;
    const char* json;
    bool decodes;
  };
  // With no required top-level key, failures come only from a wrong type or from a required key
  // missing inside an element. 18446744073709551615 is UINT64_MAX and does not fit int64.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"null lists and system",
       R"({"categories":null,"large_files":null,"system":null,"apps":null})", true},
      {"unread keys of any type",
       R"({"at":"x","partial":7,"folders":[{"path":1}],"leftovers":"?"})", true},
      {"a large file without bytes", R"({"large_files":[{"bytes":5},{"path":"/a"}]})", false},
      {"a large file with a fractional size", R"({"large_files":[{"bytes":5.5}]})", false},
      {"last_used as a number", R"({"large_files":[{"bytes":5,"last_used":0}]})", false},
      {"a category without label", R"({"categories":[{"id":"apps","bytes":1}]})", false},
      {"a category tab null",
       R"({"categories":[{"id":"apps","label":"Apps","bytes":1,"tab":null}]})", true},
      {"system total as a string", R"({"system":{"total":"5"}})", false},
      {"system not an object", R"({"system":[]})", false},
      {"a system item without kind", R"({"system":{"items":[{"bytes":1}]}})", false},
      {"an app system flag as a number", R"({"apps":[{"bytes":1,"system":0}]})", false},
      {"full_disk_access as a string", R"({"full_disk_access":"yes"})", false},
      {"capacity past int64", R"({"capacity":18446744073709551615})", false},
      {"not an object", "null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeStorageScan(c.json).has_value(), c.decodes) << c.name;
  }
}

class StorageSummaryTest : public ::testing::Test {
 protected:
  // An engine time `days` before now.
  QString daysAgo(int days) const { return now_.addDays(-days).toString(Qt::ISODate); }
  StorageSummary summarize(const char* json) const {
    std::optional<StorageScan> scan = decodeStorageScan(json);
    EXPECT_TRUE(scan) << json;
    // If the decode fails, the test is marked failed but carries on with an empty scan, so later
    // checks report mismatches instead of reading an empty optional.
    return StorageSummary(scan.value_or(StorageScan{}), now_, now_);
  }

  // now_ is passed both as measuredAt and as the clock, so measuredAt can be compared with it.
  const QDateTime now_ = QDateTime::fromString("2024-06-01T12:00:00Z", Qt::ISODate);
};

TEST_F(StorageSummaryTest, Figures) {
  StorageSummary summary = summarize(R"({
    "categories": [{"id":"apps","label":"Apps","bytes":30,"tab":"apps"},
                   {"id":"mail","label":"Mail","bytes":0},
                   {"id":"developer","label":"Developer","bytes":70},
                   {"id":"other","label":"Other","bytes":-1}],
    "large_files": [{"bytes":100,"last_used":"2023-01-01T00:00:00Z","modified":"2024-05-30T00:00:00Z"},
                    {"bytes":200,"last_used":"0001-01-01T00:00:00Z","modified":"2023-06-01T12:00:00Z"},
                    {"bytes":400,"last_used":"0001-01-01T00:00:00Z","modified":"0001-01-01T00:00:00Z"},
                    {"bytes":800,"last_used":"2024-05-30T00:00:00+02:00"},
                    {"bytes":1600,"last_used":"not a date","modified":"2020-01-01T00:00:00Z"}],
    "system": {"total": 5000, "items": [{"kind":"rebuild","bytes":1000},
                                        {"kind":"yours","bytes":2000},
                                        {"kind":"Yours","bytes":4}]},
    "apps": [{"bytes":10,"last_used":"2023-01-01T00:00:00Z"},
             {"bytes":20,"last_used":"2023-01-01T00:00:00Z","system":true},
             {"bytes":40,"last_used":"2024-05-01T00:00:00Z","system":false},
             {"bytes":80,"last_used":"0001-01-01T00:00:00Z"},
             {"bytes":160}]
  })");
  // Apps (30) and Developer (70) remain; Mail at 0 and Other at -1 are dropped.
  ASSERT_EQ(summary.segments.size(), 2u);
  EXPECT_EQ(summary.segments[0].id, QStringLiteral("apps"));
  EXPECT_EQ(summary.segments[1].label, QStringLiteral("Developer"));
  EXPECT_EQ(summary.segments[1].bytes, 70);
  EXPECT_EQ(summary.largeCount, 5);
  // All five files count whatever their dates: 100+200+400+800+1600 = 3100.
  EXPECT_EQ(summary.largeTotal, 3100);
  // last_used first; a year-1 last_used falls back to modified; an
  // unparseable one too; no date at all is not stale.
  EXPECT_EQ(summary.largeStaleCount, 3);
  // 100 is stale by its old last_used despite a recent modified; 200 and 1600 fall back to an old
  // modified. 400 has no usable date, and 800 was used days ago.
  EXPECT_EQ(summary.largeStale, 100 + 200 + 1600);
  EXPECT_EQ(summary.systemTotal, 5000);
  // 1000 (rebuild) plus 4 (capitalised Yours) is 1004; the 2000 of exact "yours" stays out.
  EXPECT_EQ(summary.systemActionable, 1004) << "only exactly \"yours\" is the user's own";
  EXPECT_EQ(summary.appsTotal, 10 + 40 + 80 + 160);
  // Only the 10-byte app is unused. 20 is a system app, 40 was used a month before now, and 80
  // (year-1 date) and 160 (no date) have no usable date.
  EXPECT_EQ(summary.unusedApps, 1);
  EXPECT_EQ(summary.measuredAt, now_);
}

TEST_F(StorageSummaryTest, StaleIsStrictlyBeforeHalfAYear) {
  const QDateTime cutoff = now_.addSecs(-StorageSummary::kStaleAfterSeconds);
  EXPECT_EQ(cutoff, now_.addDays(-182));
  StorageScan scan;
  // Files take bytes, modified, lastUsed and apps take bytes, lastUsed, system. In each pair only
  // the entry one second before the cut-off is stale.
  scan.largeFiles = {{1, std::nullopt, cutoff.toString(Qt::ISODate)},
                     {2, std::nullopt, cutoff.addSecs(-1).toString(Qt::ISODate)}};
  scan.apps = {{1, cutoff.toString(Qt::ISODate), std::nullopt},
               {1, cutoff.addSecs(-1).toString(Qt::ISODate), std::nullopt}};
  StorageSummary summary(scan, std::nullopt, now_);
  EXPECT_EQ(summary.largeStale, 2);
  EXPECT_EQ(summary.unusedApps, 1);
  EXPECT_FALSE(summary.measuredAt);
}

TEST_F(StorageSummaryTest, EmptyAndMissingParts) {
  // A system block with null items still sets system, so systemTotal is read, and it is 0 because
  // total is absent.
  StorageSummary summary = summarize(R"({"large_files":null,"system":{"items":null}})");
  EXPECT_EQ(summary.largeCount, 0);
  EXPECT_EQ(summary.largeTotal, 0);
  EXPECT_EQ(summary.systemTotal, 0);
  EXPECT_EQ(summary.systemActionable, 0);
  EXPECT_TRUE(summary.segments.empty());
}

TEST_F(StorageSummaryTest, SumsSaturate) {
  StorageSummary summary = summarize(R"({
    "large_files": [{"bytes":9223372036854775807,"modified":"2000-01-01T00:00:00Z"},
                    {"bytes":9223372036854775807,"modified":"2000-01-01T00:00:00Z"}],
    "system": {"items": [{"kind":"rebuild","bytes":-9223372036854775808},{"kind":"rebuild","bytes":-1}]},
    "apps": [{"bytes":9223372036854775807},{"bytes":1}]})");
  // Two INT64_MAX files hold at INT64_MAX in both the total and the stale sum. INT64_MIN plus -1
  // holds at INT64_MIN, and INT64_MAX plus a 1-byte app holds at INT64_MAX.
  EXPECT_EQ(summary.largeTotal, INT64_MAX);
  EXPECT_EQ(summary.largeStale, INT64_MAX);
  EXPECT_EQ(summary.systemActionable, INT64_MIN);
  EXPECT_EQ(summary.appsTotal, INT64_MAX);
}

}  // namespace
}  // namespace tarn::room
