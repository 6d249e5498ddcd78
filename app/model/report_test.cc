/*
 * Pins down the decoding rules for report.json and for progress lines: which keys are required,
 * which may be absent or null, which JSON types and numbers each key takes, and that keys never
 * read are ignored whatever they hold. It also checks which plan items autoBytes sums and how it
 * behaves at the int64 limits. Each strict case asserts only whether the text decodes, not which
 * rule broke it.
 */
#include "model/report.h"

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(ReportTest, DecodesTheFieldsItReadsAndIgnoresTheRest) {
  // Many of these keys are never read, some holding nested arrays and objects, and they must not
  // fail the decode. plan[0] has no skip key, so skip must come out false.
  std::optional<Report> report = decodeReport(R"({
    "at": "2024-05-01T12:00:00Z", "took": "4.2s", "version": "0.3.3",
    "free": 90000000000, "capacity": 1000000000000, "floor": 60000000000,
    "sources": [{"id": "go-build", "bytes": 5}],
    "plan": [{"id": "go-build", "title": "Go build cache", "why": "rebuilds", "kind": "rebuild",
              "bytes": 3000000000, "shown": 1, "auto": true, "owner": "go", "cmd": "go clean"}],
    "agents": [{"id": "claude", "name": "Claude Code", "bytes": 7, "live": true,
                "parts": [{"label": "x", "bytes": 7}]}],
    "snapshots": [{"name": "com.apple.TimeMachine.2024-05-01-120000.local", "at": "x"}],
    "setup": [{"id": "gocache", "kind": "switch", "on": false, "title": "Share Go caches"}]
  })");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->free, 90'000'000'000);
  EXPECT_EQ(report->capacity, 1'000'000'000'000);
  EXPECT_EQ(report->floor, 60'000'000'000);
  EXPECT_EQ(report->version, QStringLiteral("0.3.3"));
  ASSERT_EQ(report->plan.size(), 1u);
  EXPECT_EQ(report->plan[0].title, QStringLiteral("Go build cache"));
  EXPECT_EQ(report->plan[0].kind, QStringLiteral("rebuild"));
  EXPECT_EQ(report->plan[0].bytes, 3'000'000'000);
  EXPECT_TRUE(report->plan[0].automatic);
  EXPECT_FALSE(report->plan[0].skip);
  ASSERT_EQ(report->agents.size(), 1u);
  EXPECT_EQ(report->agents[0].name, QStringLiteral("Claude Code"));
  EXPECT_TRUE(report->agents[0].live);
  EXPECT_EQ(report->snapshotCount(), 1);
  ASSERT_EQ(report->setup.size(), 1u);
  EXPECT_EQ(report->setup[0].kind, QStringLiteral("switch"));
}

TEST(ReportTest, StrictDecoding) {
  const std::string item = R"({"id":"a","title":"A","kind":"leftover","bytes":1,"auto":true})";
  const std::string agent = R"({"id":"c","name":"C","bytes":1,"live":false})";
  auto withBase = [](const std::string& rest) {
    return R"({"free":1,"capacity":2,"floor":3)" + rest + "}";
  };
  struct Case {
    const char* name;
    std::string json;
    bool decodes;
  };
  // withBase adds the three required numbers, so each case changes one rule. 1.0 and 3e9 are whole
  // and fit int64. 2.5 has a fraction, 9223372036854775808 is one past INT64_MAX and 1e30 is far
  // beyond, so all three fail. The lowest int64 is accepted.
  const Case cases[] = {
      {"the three required numbers alone", withBase(""), true},
      {"null lists and version",
       withBase(R"(,"plan":null,"agents":null,"snapshots":null,"setup":null,"version":null)"),
       true},
      {"empty lists", withBase(R"(,"plan":[],"agents":[])"), true},
      {"an integer written with a zero fraction", R"({"free":1.0,"capacity":2,"floor":3e9})", true},
      {"no floor", R"({"free":1,"capacity":2})", false},
      {"floor null", R"({"free":1,"capacity":2,"floor":null})", false},
      {"floor as a string", R"({"free":1,"capacity":2,"floor":"3"})", false},
      {"floor with a fraction", R"({"free":1,"capacity":2,"floor":2.5})", false},
      {"floor past int64", R"({"free":1,"capacity":2,"floor":9223372036854775808})", false},
      {"floor far past int64", R"({"free":1,"capacity":2,"floor":1e30})", false},
      {"the lowest int64", R"({"free":-9223372036854775808,"capacity":2,"floor":3})", true},
      {"plan not a list", withBase(R"(,"plan":{})"), false},
      {"one plan item without auto",
       withBase(R"(,"plan":[)" + item + R"(,{"id":"b","title":"B","kind":"yours","bytes":1}])"),
       false},
      {"auto as a number",
       withBase(R"(,"plan":[{"id":"b","title":"B","kind":"yours","bytes":1,"auto":1}])"), false},
      {"skip null",
       withBase(
           R"(,"plan":[{"id":"b","title":"B","kind":"yours","bytes":1,"auto":true,"skip":null}])"),
       true},
      {"skip as a string",
       withBase(
           R"(,"plan":[{"id":"b","title":"B","kind":"yours","bytes":1,"auto":true,"skip":"no"}])"),
       false},
      {"an agent without live",
       withBase(R"(,"agents":[)" + agent + R"(,{"id":"d","name":"D","bytes":1}])"), false},
      {"a null plan item", withBase(R"(,"plan":[null])"), false},
      {"version as a number", withBase(R"(,"version":3)"), false},
      {"an unread key of any type", withBase(R"(,"took":[1,{"x":null}],"sources":"?")"), true},
      {"keys are matched exactly", R"({"Free":1,"capacity":2,"floor":3})", false},
      {"not an object", "[1,2,3]", false},
      {"text after the object", withBase("") + " x", false},
      {"not JSON", "{\"free\":", false},
      {"empty", "", false},
  };
  // A single bad element among good ones, such as the second plan item without auto, must fail the
  // whole report rather than drop just that element.
  for (const Case& c : cases) {
    EXPECT_EQ(decodeReport(c.json).has_value(), c.decodes) << c.name;
  }
}

TEST(ReportTest, AutoBytesCountsAutomaticItemsNotSkipped) {
  std::optional<Report> report = decodeReport(R"({"free":1,"capacity":2,"floor":3,"plan":[
    {"id":"a","title":"A","kind":"share","bytes":100,"auto":true},
    {"id":"b","title":"B","kind":"share","bytes":20,"auto":true,"skip":false},
    {"id":"c","title":"C","kind":"share","bytes":4000,"auto":true,"skip":true},
    {"id":"d","title":"D","kind":"yours","bytes":50000,"auto":false}]})");
  ASSERT_TRUE(report);
  // 100 (no skip key) plus 20 (skip false) is 120. The 4000 item is skipped and the 50000 one is
  // not automatic, so neither counts.
  EXPECT_EQ(report->autoBytes(), 120);

  // Null plan and snapshots read as empty, so both figures are 0 and the decode still succeeds.
  std::optional<Report> empty =
      decodeReport(R"({"free":1,"capacity":2,"floor":3,"plan":null,"snapshots":null})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->autoBytes(), 0);
  EXPECT_EQ(empty->snapshotCount(), 0);
}

TEST(ReportTest, AutoBytesSaturates) {
  Report report;
  // The initialisers follow member order: id, title, kind, bytes, automatic, skip.
  report.plan = {{"a", "A", "share", INT64_MAX, true, false}, {"b", "B", "share", 5, true, false}};
  EXPECT_EQ(report.autoBytes(), INT64_MAX);
  // Decoding keeps negative bytes as they are, so the sum must also hold at the low end: INT64_MIN
  // plus -5 stays INT64_MIN.
  report.plan = {{"a", "A", "share", INT64_MIN, true, false}, {"b", "B", "share", -5, true, false}};
  EXPECT_EQ(report.autoBytes(), INT64_MIN);
}

TEST(ScanEventTest, Decoding) {
  std::optional<ScanEvent> progress = decodeScanEvent(
      R"({"done":11,"found":123456789,"step":"Identical files across worktrees","total":12,"type":"progress"})");
  // found is ignored, and the order of the keys in the line does not matter.
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->type, QStringLiteral("progress"));
  EXPECT_EQ(progress->done, 11);
  EXPECT_EQ(progress->total, 12);
  EXPECT_EQ(progress->step, QStringLiteral("Identical files across worktrees"));
  EXPECT_FALSE(progress->report);

  std::optional<ScanEvent> bare = decodeScanEvent(R"({"type":"progress"})");
  ASSERT_TRUE(bare);
  // A progress line needs only type; every other field comes out as none.
  EXPECT_FALSE(bare->done || bare->total || bare->step || bare->report);

  std::optional<ScanEvent> report =
      decodeScanEvent(R"({"report":{"free":1,"capacity":2,"floor":3},"type":"report"})");
  ASSERT_TRUE(report && report->report);
  EXPECT_EQ(report->report->floor, 3);

  // type is required, and done must be a JSON number, not a numeric string.
  EXPECT_FALSE(decodeScanEvent(R"({"done":1,"total":2})")) << "no type";
  EXPECT_FALSE(decodeScanEvent(R"({"type":"progress","done":"1"})")) << "done as a string";
  // The nested report has no floor, so the whole line fails instead of giving an event without a
  // report.
  EXPECT_FALSE(decodeScanEvent(R"({"report":{"free":1,"capacity":2},"type":"report"})"))
      << "a bad report spoils the line";
  // A null report counts as absent, so this line decodes with no report.
  EXPECT_TRUE(decodeScanEvent(R"({"report":null,"type":"report"})"));
}

}  // namespace
}  // namespace tarn::room
