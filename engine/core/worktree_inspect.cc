// One linked worktree: what git lists for it, who made it, what it holds,
// whether work would be lost with it, and its removal.

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/env.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/in_use.h"
#include "runtime/proc.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "core/worktrees.h"
#include "platform/fs.h"

namespace tarn {

namespace {

constexpr std::string_view kDepDirs[] = {"node_modules", ".venv", "venv", "target", ".next", ".turbo"};

// The latest of `last` and the modification times of the git files that
// change whenever the worktree is used: its index, HEAD and HEAD's log.
timestamp lastGitChange(const std::string& path, timestamp last) {
  commandOutput gitDir = gitRun(path, {"rev-parse", "--absolute-git-dir"});
  if (!gitDir.err.ok()) return last;
  for (const char* name : {"index", "HEAD", "logs/HEAD"}) {
    const std::string file = joinPath(gitDir.out, name);
    platform::fileStat st;
    if (hasNulByte(file) || platform::statAt(platform::kCwd, file.c_str(), &st, /*followLink=*/true) != 0) continue;
    const timestamp modified = timestamp::fromUnix(st.mtime.sec, st.mtime.nsec);
    if (modified > last) last = modified;
  }
  return last;
}

// The count git prints, or -1 when git failed; 0 for any other text.
int unpushedCommits(const std::string& path) {
  commandOutput count = gitRun(path, {"rev-list", "--count", "HEAD", "--not", "--remotes"});
  if (!count.err.ok()) return -1;
  std::optional<int64_t> n = parseInt(count.out);
  if (!n) return 0;
  return static_cast<int>(std::clamp<int64_t>(*n, INT_MIN, INT_MAX));
}

}  // namespace

std::string wholeDays(double days) {
  // A configured idle time may be as large as a double goes: 309 digits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", days);
  return buf;
}

bool isDepDir(std::string_view name) {
  for (std::string_view dep : kDepDirs) {
    if (name == dep) return true;
  }
  return false;
}

Worktree parseWorktree(std::string_view block) {
  Worktree wt;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    if (line.starts_with("worktree ")) {
      wt.Path = line.substr(9);
      wt.Name = baseName(wt.Path);
    } else if (line.starts_with("branch ")) {
      std::string_view branch = line.substr(7);
      if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
      wt.Branch = branch;
    } else if (line == "locked" || line.starts_with("locked ")) {
      wt.Locked = true;
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return wt;
}

std::string worktreeOwner(std::string_view path, std::string_view branch, std::string_view home,
                          std::string_view tmp) {
  const std::string codexHome = envOr("CODEX_HOME", joinPath(home, ".codex"));
  if (path.find("/.claude/worktrees/") != std::string_view::npos) return "claude";
  if (inside(path, joinPath(codexHome, "worktrees"))) return "codex";
  if (inside(path, joinPath({home, ".cursor", "worktrees"}))) return "cursor";
  if (inside(path, joinPath(home, "conductor")) || path.find("/.conductor/") != std::string_view::npos) {
    return "conductor";
  }
  if (inside(path, joinPath(home, ".claude-squad"))) return "squad";
  if (inside(path, joinPath(tmp, "vibe-kanban"))) return "vibe";
  if (branch.starts_with("worktree-") || branch.starts_with("agent-")) return "claude";
  return "git";
}

std::string agoDays(double days) {
  if (days < 1.0 / 24) return "in the last hour";
  if (days < 1) return wholeDays(days * 24) + " hours ago";
  if (days < 2) return "yesterday";
  return wholeDays(days) + " days ago";
}

namespace {
constexpr std::pair<worktreeStatus, std::string_view> kStatusTexts[] = {
    {worktreeStatus::locked, "locked"},     {worktreeStatus::inUse, "in use"},
    {worktreeStatus::inProgress, "in progress"}, {worktreeStatus::unpushed, "unpushed"},
    {worktreeStatus::recent, "recent"},     {worktreeStatus::finished, "finished"},
};
}  // namespace

std::string_view statusText(worktreeStatus status) {
  for (const auto& [known, text] : kStatusTexts) {
    if (known == status) return text;
  }
  return "";
}

worktreeStatus parseStatus(std::string_view text) {
  for (const auto& [status, known] : kStatusTexts) {
    if (known == text) return status;
  }
  return worktreeStatus::other;
}

worktreeVerdict verdict(const Worktree& wt, double idleDays) {
  auto says = [](worktreeStatus status, std::string why) {
    return worktreeVerdict{std::string(statusText(status)), std::move(why)};
  };
  using enum worktreeStatus;
  if (wt.Locked) return says(locked, "Locked, usually by an agent that is still running it");
  if (wt.InUse) return says(inUse, "A process is working inside it right now");
  if (wt.Dirty < 0) return says(inProgress, "git status failed, so Tarn treats it as work in progress");
  if (wt.Dirty > 0) return says(inProgress, plural(wt.Dirty, "uncommitted change", "uncommitted changes"));
  if (wt.Unpushed < 0) return says(unpushed, "Could not check for unpushed commits");
  if (wt.Unpushed > 0) return says(unpushed, plural(wt.Unpushed, "commit", "commits") + " not on any remote");
  if (wt.IdleDays < idleDays) return says(recent, "Used " + agoDays(wt.IdleDays));
  return says(finished, "Clean, pushed, idle " + wholeDays(wt.IdleDays) + " days");
}

void inspectWorktree(const scanner& scan, Worktree& wt) {
  wt.Owner = worktreeOwner(wt.Path, wt.Branch, scan.home, scan.tmp);

  // Files inside dependency folders are measured apart and never count as
  // a change: installs touch them without anyone working in the tree.
  std::vector<std::string> depFolders;
  const treeSize main = walk(wt.Path, /*wantPrivate=*/false,
                             [&depFolders](const std::string& path, const platform::dirEntry& e) {
                               if (!isDepDir(e.name)) return false;
                               depFolders.push_back(path);
                               return true;
                             });
  wt.Shown = wt.Bytes = main.bytes;
  for (const std::string& dep : depFolders) {
    // A volume that cannot clone shares no blocks between files, so there
    // every file's private size is its allocated size; asking the volume
    // once saves an open, a query and a close per file (three times the
    // system calls of the walk itself on a 5,000-file node_modules).
    const treeSize d = walk(dep, /*wantPrivate=*/platform::canClone(dep), nullptr);
    wt.DepShown += d.bytes;
    wt.Shown += d.bytes;
    wt.DepBytes += d.privateBytes;
    wt.Bytes += d.privateBytes;
  }

  const timestamp last = lastGitChange(wt.Path, main.newest);
  if (!last.isZero()) {
    const double hours = static_cast<double>(timestamp::now().since(last).count()) / 3.6e12;
    wt.IdleDays = hours / 24;
  }

  commandOutput status = gitRun(wt.Path, {"status", "--porcelain"});
  wt.Dirty = status.err.ok() ? countLines(status.out) : -1;
  wt.Unpushed = unpushedCommits(wt.Path);
  wt.InUse = worksIn(scan.procs, wt.Path);
  worktreeVerdict v = verdict(wt, scan.cfg.WorktreeIdleDays);
  wt.Status = std::move(v.status);
  wt.Why = std::move(v.why);
}

error removeWorktree(const Worktree& wt) {
  commandOutput status = gitRun(wt.Path, {"status", "--porcelain"});
  if (!status.err.ok()) return error(wt.Path + ": git status: " + status.err.message());
  if (countLines(status.out) > 0) return error(wt.Path + ": has uncommitted changes");
  commandOutput count = gitRun(wt.Path, {"rev-list", "--count", "HEAD", "--not", "--remotes"});
  if (!count.err.ok()) return error(wt.Path + ": git rev-list: " + count.err.message());
  if (count.out != "0") return error(wt.Path + ": has unpushed commits");
  errorOr<procs> now = freshProcs(wt.Path);
  if (!now.ok()) return now.err();
  if (worksIn(*now, wt.Path)) return error(wt.Path + ": a process is working inside it");
  commandOutput removed = gitRun(wt.Repo, {"worktree", "remove", wt.Path});
  if (!removed.err.ok()) return error(wt.Path + ": git worktree remove: " + removed.err.message());
  return error();
}

}  // namespace tarn
