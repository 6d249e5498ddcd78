// What coding agents hold, as `status --json` reports it: Claude Code's
// transcripts and data folders, the other agents' worktree folders, and
// whether each agent runs.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace tarn::testing {
namespace {

using nlohmann::json;

// Seconds in a day, for ageBy.
constexpr double kDay = 24 * 3600;

// A fixture home whose system temp folder is its own, so nothing of the
// machine's /tmp can show up in the report.
struct AgentHome : FixtureHome {
  AgentHome() { env["TARN_SYSTEM_TMP"] = tmp(); }

  // Runs status --json, expects exit 0 with stderr shown on failure, and parses stdout; a parse
  // error throws and fails the test.
  json report() const {
    const RunResult r = run({"status", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
};

// Returns a pointer into list, valid only while list lives. It is null for a non-array or when no
// entry matches.
const json* findByID(const json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (const json& v : list) {
    if (v["id"] == id) return &v;
  }
  return nullptr;
}

// Ids in list order; empty for null, which is how an empty list arrives.
std::vector<std::string> idsOf(const json& list) {
  std::vector<std::string> ids;
  if (list.is_array()) {
    for (const json& v : list) ids.push_back(v["id"]);
  }
  return ids;
}

// The shape of one entry in an agent's parts list.
json part(const std::string& label, int64_t bytes) { return {{"label", label}, {"bytes", bytes}}; }

TEST(Agents, EmptyHomeListsNothing) {
  AgentHome fx;
  const json r = fx.report();
  // Empty lists are reported as null, not [], so each key is checked for null.
  for (const char* list : {"sources", "plan", "agents", "worktrees", "snapshots"}) {
    EXPECT_TRUE(r[list].is_null()) << list;
  }
  // A Claude process alone, without a Claude folder, holds nothing.
  RunningProgram claude(fx.path("../procs"), "claude");
  // A running process by itself gives no agent entry; it needs a data folder as well.
  EXPECT_TRUE(fx.report()["agents"].is_null());
}

TEST(Agents, ClaudeCodeFolder) {
  AgentHome fx;
  const std::string claude = fx.path(".claude");
  // Transcripts: two sessions (one directly named subagents.jsonl), one
  // subagent transcript written ten days ago, and notes that are neither.
  writeFile(claude + "/projects/p/s1.jsonl", std::string(2'000'000, 'x'));
  writeFile(claude + "/projects/p/subagents/a1.jsonl", std::string(3'000'000, 'x'));
  writeFile(claude + "/projects/p/notes.txt", std::string(1'000, 'x'));
  writeFile(claude + "/projects/q/subagents.jsonl", std::string(5'000, 'x'));
  // Ten days old lies outside the last seven days and three days old inside, so recent is s1,
  // notes and q's file, about 2 MB, as the note says.
  ageBy(claude + "/projects/p/subagents/a1.jsonl", 10 * kDay);
  ageBy(claude + "/projects/q/subagents.jsonl", 3 * kDay);
  const int64_t recent = allocatedBytes(claude + "/projects/p/s1.jsonl") +
                         allocatedBytes(claude + "/projects/p/notes.txt") +
                         allocatedBytes(claude + "/projects/q/subagents.jsonl");
  const int64_t transcripts = recent + allocatedBytes(claude + "/projects/p/subagents/a1.jsonl");

  // Debug logs just under 1 GB in files small enough to need no extent
  // blocks; edit checkpoints one block over 50 MB; shell snapshots one
  // block under it, so they are left out.
  int64_t debug = allocateFile(claude + "/debug/log", 30'521 * 4096);
  for (int i = 0; i < 7; i++) debug += allocateFile(claude + "/debug/log" + std::to_string(i), 30'517 * 4096);
  ASSERT_EQ(debug, 999'997'440);
  // 12208 blocks × 4096 = 50,003,968, just over 50,000,000. The shell snapshots' 12207 blocks,
  // 49,999,872 bytes, fall short and are left out.
  const int64_t history = allocateFile(claude + "/file-history/f", 50'003'968);
  ASSERT_EQ(history, 50'003'968);
  ASSERT_EQ(allocateFile(claude + "/shell-snapshots/s", 49'999'872), 49'999'872);
  // The VM disk lives under the home folder's Library, apart from the agent's own folder.
  const std::string vm = fx.path("Library/Application Support/Claude/claude-code-vm");
  const int64_t vmBytes = allocateFile(vm + "/disk.img", 10'000'000);

  RunningProgram running(fx.path("../procs"), "claude");
  json r = fx.report();
  // Sources come largest first: debug logs near 1 GB, checkpoints near 50 MB, the VM disk at 10
  // MB, transcripts near 5 MB.
  EXPECT_EQ(idsOf(r["sources"]),
            (std::vector<std::string>{"claude-debug", "claude-file-history", "claude-vm", "claude-history"}));
  EXPECT_EQ(r["sources"][0], json({{"id", "claude-debug"},
                                   {"label", "Claude Code debug logs"},
                                   {"owner", "claude"},
                                   {"path", claude + "/debug"},
                                   {"bytes", debug},
                                   {"kind", "yours"}}));
  EXPECT_EQ(r["sources"][1]["label"], "Claude Code edit checkpoints");
  EXPECT_EQ(r["sources"][1]["bytes"], history);
  EXPECT_EQ(r["sources"][2], json({{"id", "claude-vm"},
                                   {"label", "Claude Desktop VM disk"},
                                   {"owner", "claude"},
                                   {"path", vm},
                                   {"bytes", vmBytes},
                                   {"kind", "yours"},
                                   {"note", "Grows and is never trimmed (claude-code #65577)"}}));
  EXPECT_EQ(r["sources"][3], json({{"id", "claude-history"},
                                   {"label", "Claude Code history"},
                                   {"owner", "claude"},
                                   {"path", claude + "/projects"},
                                   {"bytes", transcripts},
                                   {"kind", "yours"},
                                   {"note", "2 MB written in the last 7 days"}}));
  // No plan entry yet, since the debug logs stay under 10^9 bytes.
  EXPECT_TRUE(r["plan"].is_null());
  ASSERT_EQ(r["agents"].size(), 1u);
  // The agent's bytes are the sum of its four parts, and live is true while the process runs.
  EXPECT_EQ(r["agents"][0],
            json({{"id", "claude"},
                  {"name", "Claude Code"},
                  {"sub", "2 sessions and 1 subagent transcripts"},
                  {"bytes", debug + history + vmBytes + transcripts},
                  {"live", true},
                  {"parts", {part("Debug logs", debug), part("Edit checkpoints", history),
                             part("Desktop VM disk", vmBytes), part("Session transcripts", transcripts)}},
                  {"note", "Claude Code removes transcripts after 30 days on its own (cleanupPeriodDays)."}}));

  // One more block takes the debug logs past 1 GB: a plan item, shown only.
  debug += allocateFile(claude + "/debug/more", 4096);
  r = fx.report();
  ASSERT_EQ(r["plan"].size(), 1u);
  EXPECT_EQ(r["plan"][0], json({{"id", "claude-debug"},
                                {"title", "Claude Code debug logs"},
                                {"why", "Only useful when reporting a Claude Code bug."},
                                {"kind", "yours"},
                                {"bytes", debug},
                                {"auto", false},
                                {"owner", "claude"}}));
}

TEST(Agents, ClaudeConfigDirMovesTheFolderButNotTheDesktopDisk) {
  AgentHome fx;
  const std::string moved = std::filesystem::path(fx.home()).parent_path() / "elsewhere/claude";
  // Moving the config folder moves where transcripts are read.
  fx.env["CLAUDE_CONFIG_DIR"] = moved;
  writeFile(fx.path(".claude/projects/p/old.jsonl"), std::string(10'000, 'x'));
  writeFile(moved + "/projects/p/s.jsonl", std::string(10'000, 'x'));
  const int64_t vmBytes = allocateFile(fx.path("Library/Application Support/Claude/claude-code-vm/d"), 1'000'000);
  // The VM disk is still read from the home folder's Library; the copy under the moved folder is
  // not counted.
  allocateFile(moved + "/Library/Application Support/Claude/claude-code-vm/d", 5'000'000);

  const json r = fx.report();
  ASSERT_NE(findByID(r["sources"], "claude-history"), nullptr);
  EXPECT_EQ((*findByID(r["sources"], "claude-history"))["path"], moved + "/projects");
  ASSERT_NE(findByID(r["sources"], "claude-vm"), nullptr);
  EXPECT_EQ((*findByID(r["sources"], "claude-vm"))["bytes"], vmBytes);
  // Only the moved folder's transcript counts; the old one under home is not read.
  EXPECT_EQ(r["agents"][0]["sub"], "1 sessions and 0 subagent transcripts");
}

TEST(Agents, OtherAgentsWorktreeFolders) {
  AgentHome fx;
  const std::string otherTmp = fx.path("../othertmp");
  makeDirs(otherTmp);
  // TMPDIR now names another folder, so worktrees are found there and not in the system temp
  // folder.
  fx.env["TMPDIR"] = otherTmp;
  const int64_t conductor = allocateFile(fx.path("conductor/workspaces/w/f"), 2'000'000);
  const int64_t squad = allocateFile(fx.path(".claude-squad/worktrees/w/f"), 1'000'000);
  const int64_t vibe = allocateFile(otherTmp + "/vibe-kanban/worktrees/w/f", 4'000'000);
  allocateFile(fx.tmp() + "/vibe-kanban/worktrees/w/f", 8'000'000);  // not the temp folder now

  // Cursor runs but has no worktrees: it is not listed.
  RunningProgram cursorApp(fx.path("../procs"), "Cursor");
  // Agents come largest first: 4 MB, 2 MB, 1 MB.
  json r = fx.report();
  EXPECT_EQ(idsOf(r["agents"]), (std::vector<std::string>{"vibe", "conductor", "squad"}));
  // An agent with no process has live false and an empty sub line, and a worktree agent carries no
  // note.
  EXPECT_EQ(r["agents"][0], json({{"id", "vibe"},
                                  {"name", "Vibe Kanban"},
                                  {"sub", ""},
                                  {"bytes", vibe},
                                  {"live", false},
                                  {"parts", {part("Worktrees", vibe)}}}));
  EXPECT_EQ(r["agents"][1]["parts"], json({part("Workspaces", conductor)}));
  EXPECT_EQ(r["agents"][2]["name"], "Claude Squad");
  EXPECT_EQ(r["agents"][2]["bytes"], squad);
  // Worktree folders feed only the agents list, never sources or plan.
  EXPECT_TRUE(r["sources"].is_null());
  EXPECT_TRUE(r["plan"].is_null());

  // Once the running app has a worktrees folder it is listed, its 3 MB placing it second.
  const int64_t cursor = allocateFile(fx.path(".cursor/worktrees/w/f"), 3'000'000);
  r = fx.report();
  EXPECT_EQ(idsOf(r["agents"]), (std::vector<std::string>{"vibe", "cursor", "conductor", "squad"}));
  EXPECT_EQ(r["agents"][1], json({{"id", "cursor"},
                                  {"name", "Cursor"},
                                  {"sub", ""},
                                  {"bytes", cursor},
                                  {"live", true},
                                  {"parts", {part("Worktrees", cursor)}}}));
}

}  // namespace
}  // namespace tarn::testing
