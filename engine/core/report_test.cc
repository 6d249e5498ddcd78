/*
 * Checks how report types encode to JSON: empty lists come out as null, some empty or zero fields
 * are left out, failures appear only when present, kinds and agent ids map to ranks and names,
 * AutoBytes sums the right items, and a report read back encodes to the same text.
 */
#include "core/report.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Report, EmptyListsAreNull) {
  Report r;
  r.At = timestamp::fromUnixUTC(1700000000);
  r.Took = "0s";
  r.Version = kVersion;
  r.Setup.push_back({"go-shared", "Go", "t", "w", "m", "switch", false, "", ""});
  const std::string text = encodeIndented(r);
  // Each of these lists was left empty and must encode as null rather than [], while the one
  // filled list, setup, opens as an indented array.
  for (const char* key : {"sources", "plan", "agents", "worktrees", "snapshots"}) {
    EXPECT_NE(text.find(std::string("\"") + key + "\": null"), std::string::npos) << key;
  }
  EXPECT_NE(text.find("\"setup\": [\n"), std::string::npos);
}

TEST(Report, OmittedFields) {
  Source s{"go-mod", "Go modules", "", "/p", 5, 0, "redownload", ""};
  // The Source's empty third and last strings and its zero sixth field are left out of the line,
  // while the Item below keeps its empty title and why, its zero bytes and its false auto.
  EXPECT_EQ(encodeLine(s), "{\"id\":\"go-mod\",\"label\":\"Go modules\",\"path\":\"/p\",\"bytes\":5,\"kind\":\"redownload\"}\n");
  Item it;
  it.ID = "x";
  it.Kind = "yours";
  it.Skip = true;
  EXPECT_EQ(encodeLine(it),
            "{\"id\":\"x\",\"title\":\"\",\"why\":\"\",\"kind\":\"yours\",\"bytes\":0,\"auto\":false,\"skip\":true}\n");
  // The Result's empty last string is left out, so only id, title and bytes remain.
  Result ok{"a", "A", 3, ""};
  EXPECT_EQ(encodeLine(ok), "{\"id\":\"a\",\"title\":\"A\",\"bytes\":3}\n");
}

TEST(Report, FailedStepsOnlyWhenAStepFailed) {
  Report r;
  r.Version = kVersion;
  EXPECT_EQ(encodeLine(r).find("failed"), std::string::npos);
  r.Failed = {{"Temp folders", "boom"}};
  EXPECT_NE(encodeLine(r).find(",\"failed\":[{\"step\":\"Temp folders\",\"err\":\"boom\"}]}"), std::string::npos);
  Report back;
  ASSERT_TRUE(readValue(parseJSON(encodeLine(r)).value(), back));
  ASSERT_EQ(back.Failed.size(), 1u);
  EXPECT_EQ(back.Failed[0].Err, "boom");

  ScanProgress p;
  EXPECT_EQ(encodeLine(p).find("failed"), std::string::npos);
  p.Failed = {"Codex"};
  EXPECT_NE(encodeLine(p).find("\"failed\":[\"Codex\"]"), std::string::npos);
}

TEST(Report, KindsAndAgents) {
  EXPECT_EQ(kindRank("share"), 0);
  EXPECT_EQ(kindRank("yours"), 4);
  // An unknown kind ranks after every kind tested here (5, past "yours" at 4) and takes the title
  // "Yours".
  EXPECT_EQ(kindRank("weird"), 5);
  EXPECT_EQ(kindTitle("weird"), "Yours");
  EXPECT_EQ(kindCost("rebuild"), "costs build time, never work");
  EXPECT_EQ(agentName("squad"), "Claude Squad");
  EXPECT_EQ(agentName("nobody"), "");
}

TEST(Report, AutoBytesSkipsSkipped) {
  Report r;
  r.Plan = {Item{"a", "", "", "leftover", 10, 0, true, false, "", "", nullptr},
            Item{"b", "", "", "leftover", 20, 0, true, true, "", "", nullptr},
            Item{"c", "", "", "rebuild", 40, 0, false, false, "", "", nullptr}};
  // Only item a counts: b is auto but skipped, and c is not auto, so 10 rather than 30 or 70.
  EXPECT_EQ(r.AutoBytes(), 10);
}

TEST(Report, RoundTripsThroughJSON) {
  Report r;
  r.At = *timestamp::parse("2026-12-12T10:00:00.25+01:00");
  r.Took = "1.3s";
  r.Version = kVersion;
  r.Free = 123;
  r.Sources.push_back({"temp-x y", "L", "claude", "/t", 9, 12, "leftover", "n"});
  r.Worktrees.push_back({"/w", "w", "/r", "r", "b", "git", 1, 2, 3, 4, -1, 0, true, false, 2.5, "locked", "why"});
  // A zero timestamp here checks that an unset time survives the round trip.
  r.Snapshots.push_back({"com.apple.TimeMachine.2026-01-01-000000.local", timestamp()});
  auto parsed = parseJSON(encodeIndented(r));
  ASSERT_TRUE(parsed.ok());
  Report back;
  ASSERT_TRUE(readValue(*parsed, back));
  // The two reports are compared by their encoded text, so every encoded field must come back
  // unchanged.
  EXPECT_EQ(encodeIndented(back), encodeIndented(r));
  auto wrong = parseJSON(R"({"free": "lots"})");
  Report bad;
  // A string where free expects a number makes readValue fail instead of leaving a default.
  EXPECT_FALSE(readValue(*wrong, bad));
}

}  // namespace
}  // namespace tarn
