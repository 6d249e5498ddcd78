// The Claude Code and other-agent steps of the reclaim scan. Both only
// measure: what they find is the user's own data, listed so the user knows
// who filled the disk, never removed by us.

#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>

#include "base/calendar.h"
#include "base/env.h"
#include "base/paths.h"
#include "base/term.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "runtime/tree_walk.h"
#include "runtime/task_group.h"

namespace tarn {
namespace {

constexpr int kRecentDays = 7;
// Data folders below this are not worth a row of their own.
constexpr int64_t kDataFolderMin = 50'000'000;
// Debug logs past this get a (shown-only) plan item.
constexpr int64_t kDebugItemMin = 1'000'000'000;

constexpr std::string_view kClaude = "claude";
constexpr std::string_view kClaudeNote =
    "Claude Code removes transcripts after 30 days on its own (cleanupPeriodDays).";

struct dataFolder {
  std::string_view name;   // in the Claude folder
  std::string_view label;  // the part's label
};
constexpr dataFolder kDataFolders[] = {
    {"debug", "Debug logs"},
    {"file-history", "Edit checkpoints"},
    {"shell-snapshots", "Shell snapshots"},
};

struct agentFolder {
  std::string_view agent;
  std::string_view folder;  // below the home folder, or the temp folder
  bool inTemp;
  std::string_view label;
};
constexpr agentFolder kAgentFolders[] = {
    {"cursor", ".cursor/worktrees", false, "Worktrees"},
    {"conductor", "conductor/workspaces", false, "Workspaces"},
    {"squad", ".claude-squad/worktrees", false, "Worktrees"},
    {"vibe", "vibe-kanban/worktrees", true, "Worktrees"},
};

struct transcriptTally {
  int64_t bytes = 0;
  int64_t recentBytes = 0;  // modified after the cut-off
  int64_t sessions = 0;
  int64_t subagents = 0;
};

// Every name counts (hard links are not recognised): this is how much
// transcript text there is, not how much deleting it would free.
transcriptTally tallyTranscripts(const std::string& projects, const timestamp& cutoff) {
  transcriptTally t;
  auto count = [&](const std::string& path, const platform::fileStat& st) {
    const int64_t bytes = allocOf(st);
    t.bytes += bytes;
    if (timestamp::fromUnixUTC(st.mtime.sec, st.mtime.nsec) > cutoff) t.recentBytes += bytes;
    if (path.ends_with(".jsonl")) {
      (path.find("/subagents/") != std::string::npos ? t.subagents : t.sessions)++;
    }
  };
  treeVisitor visitor;
  visitor.visit = [&](const walkFolder& folder, const platform::dirEntry& entry) {
    count(folder.path + "/" + entry.name, entry.stat);
  };
  if (walkTree(projects, visitor) != 0) {
    // A root that is no folder (a file, or a link, which is not followed)
    // is one entry of its own.
    platform::fileStat st;
    if (!hasNulByte(projects) && platform::statAt(platform::kCwd, projects.c_str(), &st) == 0 &&
        st.kind != platform::fileKind::folder) {
      count(projects, st);
    }
  }
  return t;
}

// Everything this step lists is the user's own and is never touched.
Source claudeSource(std::string id, std::string label, std::string path, int64_t bytes, std::string note) {
  Source src;
  src.ID = std::move(id);
  src.Label = std::move(label);
  src.Owner = kClaude;
  src.Path = std::move(path);
  src.Bytes = bytes;
  src.Kind = kinds::yours;
  src.Note = std::move(note);
  return src;
}

}  // namespace

void scanner::claude() {
  // Without a home folder the default places would be read relative to our
  // working folder, which holds nobody's Claude data.
  const std::string dir = envOr("CLAUDE_CONFIG_DIR", home.empty() ? "" : joinPath(home, ".claude"));
  if (dir.empty() || !exists(dir)) return;
  const std::string projects = joinPath(dir, "projects");
  // The desktop app keeps its disk under the home folder wherever the
  // Claude folder was moved.
  const std::string vm =
      home.empty() ? "" : joinPath(home, "Library/Application Support/Claude/claude-code-vm");

  // The places are independent trees, so they are measured at once and
  // reported afterwards in their fixed order.
  const timestamp cutoff = calendarDaysBefore(timestamp::now(), kRecentDays);
  transcriptTally t;
  int64_t dataBytes[std::size(kDataFolders)] = {};
  int64_t vmBytes = 0;
  std::vector<std::function<void()>> jobs = {[&] { t = tallyTranscripts(projects, cutoff); }};
  for (size_t i = 0; i < std::size(kDataFolders); i++) {
    jobs.push_back([&, i] { dataBytes[i] = sizeOf(joinPath(dir, kDataFolders[i].name)).bytes; });
  }
  if (!vm.empty()) jobs.push_back([&] { vmBytes = sizeOf(vm).bytes; });
  stepFailed(kClaudeLabel, runTogether(jobs));

  char sub[96];
  std::snprintf(sub, sizeof sub, "%lld sessions and %lld subagent transcripts",
                static_cast<long long>(t.sessions), static_cast<long long>(t.subagents));
  agentInfo(kClaude, sub, kClaudeNote, procs.running({"claude"}));
  if (t.bytes > 0) {
    source(claudeSource("claude-history", "Claude Code history", projects, t.bytes,
                        fmtGB(t.recentBytes) + " written in the last 7 days"));
    part(kClaude, "Session transcripts", t.bytes);
  }

  for (size_t i = 0; i < std::size(kDataFolders); i++) {
    const dataFolder& row = kDataFolders[i];
    const int64_t bytes = dataBytes[i];
    if (bytes <= kDataFolderMin) continue;
    const std::string id = "claude-" + std::string(row.name);
    source(claudeSource(id, "Claude Code " + lowerASCII(row.label), joinPath(dir, row.name), bytes, ""));
    part(kClaude, std::string(row.label), bytes);
    if (row.name == "debug" && bytes > kDebugItemMin) {
      // Shown only: no action, so nothing ever removes the logs for the user.
      Item logs;
      logs.ID = id;
      logs.Title = "Claude Code debug logs";
      logs.Why = "Only useful when reporting a Claude Code bug.";
      logs.Kind = kinds::yours;
      logs.Bytes = bytes;
      logs.Auto = false;
      logs.Owner = kClaude;
      item(std::move(logs));
    }
  }

  if (vmBytes > 0) {
    source(claudeSource("claude-vm", "Claude Desktop VM disk", vm, vmBytes,
                        "Grows and is never trimmed (claude-code #65577)"));
    part(kClaude, "Desktop VM disk", vmBytes);
  }
}

void scanner::otherAgents() {
  int64_t bytes[std::size(kAgentFolders)] = {};
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < std::size(kAgentFolders); i++) {
    const std::string& base = kAgentFolders[i].inTemp ? tmp : home;
    if (base.empty()) continue;
    jobs.push_back([&bytes, i, path = joinPath(base, kAgentFolders[i].folder)] {
      bytes[i] = sizeOf(path).bytes;
    });
  }
  stepFailed(kOtherAgentsLabel, runTogether(jobs));
  for (size_t i = 0; i < std::size(kAgentFolders); i++) {
    if (bytes[i] <= 0) continue;
    part(kAgentFolders[i].agent, std::string(kAgentFolders[i].label), bytes[i]);
    agentInfo(kAgentFolders[i].agent, "", "", /*live=*/false);
  }
  if (procs.running({"Cursor"})) agentInfo("cursor", "", "", /*live=*/true);
}

}  // namespace tarn
