/*
 * Checks the hook's answers without a disk or a live session. hookOutput is fed free bytes, a
 * floor and a report callback built by reportSays, so each message can be compared word for word.
 * recentAutoBytes is the one test that reads files: report.json under a temporary XDG_STATE_HOME.
 * decodeHookInput and the sessions.jsonl line of sessionRecord are checked on literal text.
 */
#include "services/hook.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/step_testing.h"
#include "harness.h"

namespace tarn {
namespace {

// The expected messages show 50 * GB as "50.0 GB", so sizes are reported in powers of 1000.
constexpr int64_t GB = 1000000000;

// The automatic bytes of the last report, as hookOutput asks for them.
std::function<int64_t()> reportSays(int64_t bytes) {
  // Captures the count by value, so the callback returns the same amount on every call; -1 stands
  // for no report within the hour.
  return [bytes] { return bytes; };
}
const std::function<int64_t()> kNoReport = reportSays(-1);

// Only the tool name and tool input are set, and the default "null" gives the null ToolInput of a
// hook without one. The text must be valid JSON, since the parse result is dereferenced.
hookInput tool(const char* name, const char* toolInput = "null") {
  hookInput in;
  in.ToolName = name;
  in.ToolInput = *parseJSON(toolInput);
  return in;
}

// Checks that the reply ends in "}\n" and asks the user about a PreToolUse call, then returns the
// reason text; the EXPECTs record a mismatch and let the case go on.
std::string reasonOf(const std::string& reply) {
  EXPECT_TRUE(reply.ends_with("}\n")) << reply;
  const auto doc = nlohmann::json::parse(reply);
  EXPECT_EQ(doc["hookSpecificOutput"]["hookEventName"], "PreToolUse");
  EXPECT_EQ(doc["hookSpecificOutput"]["permissionDecision"], "ask");
  return doc["hookSpecificOutput"]["permissionDecisionReason"];
}

// Free is 50 GB against a 60 GB floor, so the reason says 10.0 GB over. An empty tool name counts
// as a subagent while Bash gets no answer, and only isolation equal to "worktree" changes the
// subject. At exactly 60 GB free nothing is asked, so only free strictly below the floor asks.
TEST(HookOutput, PreToolUseAsksOnlyForSubagentsUnderTheFloor) {
  struct {
    const char* name;
    hookInput in;
    int64_t free;
    std::string subject;  // "" for no answer
  } cases[] = {
      {"agent", tool("Agent"), 50 * GB, "this agent"},
      {"task", tool("Task"), 50 * GB, "this agent"},
      {"no tool name", tool(""), 50 * GB, "this agent"},
      {"worktree isolation", tool("Agent", R"({"isolation":"worktree"})"), 50 * GB, "this agent in its own worktree"},
      {"other isolation", tool("Agent", R"({"isolation":"none"})"), 50 * GB, "this agent"},
      {"isolation not a string", tool("", R"({"isolation":true})"), 50 * GB, "this agent"},
      {"a shell tool", tool("Bash"), 50 * GB, ""},
      {"exactly at the floor", tool("Agent"), 60 * GB, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // kNoReport gives -1 in every case, which is why the expected reason advises tarn plan rather
    // than tarn free.
    const std::string reply = hookOutput("PreToolUse", c.in, c.free, 60 * GB, kNoReport);
    if (c.subject.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_EQ(reasonOf(reply), "Disk is 10.0 GB over your 60 GB floor (50.0 GB free). Run tarn plan to see what "
                                 "Tarn can free. Start " + c.subject + " anyway?");
    }
  }
}

// 500000 bytes free is shown as "<1 MB", and the shortfall of 60 GB less 500000 bytes rounds to
// "60.0 GB"; a report of 3 GB turns the advice into tarn free.
TEST(HookOutput, ReasonCarriesTheFreeAdviceEscaped) {
  const std::string reply = hookOutput("PreToolUse", tool("Agent"), 500000, 60 * GB, reportSays(3 * GB));
  EXPECT_NE(reply.find("(\\u003c1 MB free)"), std::string::npos) << reply;
  EXPECT_EQ(reasonOf(reply), "Disk is 60.0 GB over your 60 GB floor (<1 MB free). Tarn can free 3.0 GB without "
                             "losing work: run tarn free. Start this agent anyway?");
}

// The note comes only while free is below floor plus 10 GB: 70 GB gives nothing, and one byte less
// is shown rounded as 70.0 GB with 10.0 GB of room. At the floor the room is a bare 0. Below it
// the note says how far over and adds advice: tarn plan for 0 automatic bytes, tarn free for 7 GB.
TEST(HookOutput, SessionStartNotesTheRoomWithinTenGB) {
  const std::string tail =
      " New worktrees, dependency installs and builds use more; reusing existing worktrees saves space.";
  struct {
    const char* name;
    int64_t free;
    int64_t autoBytes;
    std::string out;
  } cases[] = {
      {"exactly ten above", 70 * GB, -1, ""},
      {"one byte less",
       70 * GB - 1,
       -1,
       "Tarn Room reports 70.0 GB free on this Mac, 10.0 GB of room before the 60 GB floor the user keeps free." +
           tail + "\n"},
      {"exactly at the floor",
       60 * GB,
       -1,
       "Tarn Room reports 60.0 GB free on this Mac, 0 of room before the 60 GB floor the user keeps free." + tail +
           "\n"},
      {"under, nothing to free",
       55 * GB,
       0,
       "Tarn Room reports 55.0 GB free on this Mac, 5.0 GB over the 60 GB floor the user keeps free." + tail +
           " Run tarn plan to see what Tarn can free.\n"},
      {"under, something to free",
       55 * GB,
       7 * GB,
       "Tarn Room reports 55.0 GB free on this Mac, 5.0 GB over the 60 GB floor the user keeps free." + tail +
           " Tarn can free 7.0 GB without losing work: run tarn free.\n"},
  };
  for (const auto& c : cases) {
    // An empty hookInput, since the SessionStart note does not depend on any tool.
    EXPECT_EQ(hookOutput("SessionStart", {}, c.free, 60 * GB, reportSays(c.autoBytes)), c.out) << c.name;
  }
}

// Event names are matched exactly, case included: "sessionstart" and "" say nothing even with 0
// bytes free, and SessionEnd says nothing even for a subagent.
TEST(HookOutput, OtherEventsAndAHugeFloorSayNothingOrSaturate) {
  EXPECT_EQ(hookOutput("SessionEnd", tool("Agent"), 0, 60 * GB, kNoReport), "");
  EXPECT_EQ(hookOutput("sessionstart", {}, 0, 60 * GB, kNoReport), "");
  EXPECT_EQ(hookOutput("", tool("Agent"), 0, 60 * GB, kNoReport), "");
  // A floor at the largest count: the room margin must not wrap around.
  EXPECT_NE(hookOutput("SessionStart", {}, 80 * GB, std::numeric_limits<int64_t>::max(), kNoReport), "");
}

// Counts calls to the report callback. A PreToolUse above the floor, a room note at 65 GB free and
// a SessionEnd read nothing; only the SessionStart at 55 GB, under the 60 GB floor, carries advice
// and reads once.
TEST(HookOutput, TheReportIsReadOnlyForAnAnswerWithAdvice) {
  int reads = 0;
  const auto counted = [&reads] {
    reads++;
    return int64_t{-1};
  };
  hookOutput("PreToolUse", tool("Agent"), 70 * GB, 60 * GB, counted);
  hookOutput("SessionStart", {}, 65 * GB, 60 * GB, counted);  // the room note has no advice
  hookOutput("SessionEnd", {}, 0, 60 * GB, counted);
  EXPECT_EQ(reads, 0);
  hookOutput("SessionStart", {}, 55 * GB, 60 * GB, counted);
  EXPECT_EQ(reads, 1);
}

// Of the plan, a (3) and d (11) are automatic and not skipped, giving 14; b is skipped and c is
// not automatic. Keys match in any case, and a null plan sums to 0. A report over an hour old, at
// the zero time, with bytes of the wrong type or cut short gives -1.
TEST(RecentAutoBytes, AFreshReportsAutomaticItemsElseMinusOne) {
  testing::TempDir state;
  // Points the state directory at the temporary one, so report.json is looked for under it in
  // tarn/.
  testing::ScopedEnv stateHome("XDG_STATE_HOME", state.path());
  const std::string now = timestamp::now().format();
  // 61 minutes back, just past the hour that makes a report recent.
  const std::string old = timestamp::now().add(-std::chrono::minutes(61)).format();
  const std::string plan = R"([{"id":"a","auto":true,"bytes":3},{"id":"b","auto":true,"skip":true,"bytes":5},)"
                           R"({"id":"c","auto":false,"bytes":7},{"id":"d","auto":true,"bytes":11}])";
  struct {
    const char* name;
    std::string text;  // "" for no file
    int64_t bytes;
  } cases[] = {
      {"no report", "", -1},
      {"fresh", R"({"at":")" + now + R"(","sources":[{"id":"s"}],"plan":)" + plan + "}", 14},
      {"keys in any case", R"({"AT":")" + now + R"(","Plan":[{"Auto":true,"BYTES":2}]})", 2},
      {"empty plan", R"({"at":")" + now + R"(","plan":null})", 0},
      {"over an hour old", R"({"at":")" + old + R"(","plan":)" + plan + "}", -1},
      {"never stamped", R"({"at":"0001-01-01T00:00:00Z","plan":)" + plan + "}", -1},
      {"bytes of the wrong type", R"({"at":")" + now + R"(","plan":[{"auto":true,"bytes":"3"}]})", -1},
      {"cut short", R"({"at":")" + now + R"(","plan":[{"auto":true,"bytes":3})", -1},
  };
  for (const auto& c : cases) {
    const std::string path = state.path() + "/tarn/report.json";
    // Each case starts from no file, so a report written by an earlier case cannot be read in its
    // place.
    std::remove(path.c_str());
    if (!c.text.empty()) testing::writeFile(path, c.text);
    EXPECT_EQ(recentAutoBytes(), c.bytes) << c.name;
  }
}

// Session_ID still fills SessionID, so key names match in any case. A cwd given as a number leaves
// Cwd empty, and unknown keys such as other are ignored.
TEST(DecodeHookInput, FieldsByNameWrongTypesLeftEmpty) {
  const hookInput in = decodeHookInput(
      R"({"Session_ID":"s1","cwd":7,"hook_event_name":"SessionEnd","source":"startup","tool_name":"Task",)"
      R"("tool_input":{"isolation":"worktree"},"other":[1,2]})");
  EXPECT_EQ(in.SessionID, "s1");
  EXPECT_EQ(in.Cwd, "");
  EXPECT_EQ(in.HookEventName, "SessionEnd");
  EXPECT_EQ(in.Source, "startup");
  EXPECT_EQ(in.ToolName, "Task");
  const jsonValue* isolation = in.ToolInput.find("isolation");
  ASSERT_TRUE(isolation != nullptr && isolation->isString());
  EXPECT_EQ(isolation->asString(), "worktree");

  // Empty text, a list, null, an object cut short and a control byte all decode to an empty
  // hookInput.
  for (const char* text : {"", "[1]", "null", "{\"session_id\":\"s1\"", "\x01 not json"}) {
    const hookInput none = decodeHookInput(text);
    EXPECT_EQ(none.SessionID, "") << text;
    EXPECT_TRUE(none.ToolInput.isNull());
  }
  // A tool_input that is a string rather than an object stays null.
  EXPECT_TRUE(decodeHookInput(R"({"tool_input":"worktree"})").ToolInput.isNull());
}

// Fields come in the order event, session_id, cwd, source, free, at, as one line with its newline.
// An empty cwd or source is left out, and the time is written in UTC with a Z.
TEST(SessionRecord, EmptyCwdAndSourceLeftOut) {
  const timestamp at = timestamp::fromUnixUTC(1700000000);
  EXPECT_EQ(encodeLine(sessionRecord{"end", "s1", "", "", 42, at}),
            "{\"event\":\"end\",\"session_id\":\"s1\",\"free\":42,\"at\":\"2023-11-14T22:13:20Z\"}\n");
  EXPECT_EQ(encodeLine(sessionRecord{"start", "s1", "/w", "resume", 1, at}),
            "{\"event\":\"start\",\"session_id\":\"s1\",\"cwd\":\"/w\",\"source\":\"resume\",\"free\":1,"
            "\"at\":\"2023-11-14T22:13:20Z\"}\n");
}

}  // namespace
}  // namespace tarn
