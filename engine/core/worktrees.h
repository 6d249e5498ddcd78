#pragma once

// Agent worktrees: every linked git worktree of the repositories under the
// configured roots and the agents' own worktree folders, inspected for size,
// uncommitted and unpushed work, locks, use and age, with a verdict on
// whether it may go. The step itself is scanner::worktrees (worktrees.cc);
// the repository search is in worktree_repos.cc and the inspection and
// removal of one worktree in worktree_inspect.cc.
//
// Git is always run through gitRun, which never takes optional locks, so a
// scan never rewrites a worktree's index and so never resets its idle days.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/report.h"

namespace tarn {

class scanner;

// The dependency folders of a worktree (node_modules, .venv, venv, target,
// .next, .turbo): measured apart with private sizes, never searched for
// repositories.
bool isDepDir(std::string_view name);

// The main folders of the repositories that may have linked worktrees,
// cleaned, each once, in the order found: those at most three folders below
// each of `repoRoots` (entries taken as written; hidden, dependency and
// Library folders and links to folders are not entered), then those whose
// linked worktrees lie in the agents' worktree folders below `home`. Never
// fails; what cannot be read gives nothing. Runs git; any thread.
std::vector<std::string> findRepos(const std::vector<std::string>& repoRoots, const std::string& home);

// One block of `git worktree list --porcelain`: Path, Name, Branch (without
// "refs/heads/") and Locked filled, everything else left empty.
Worktree parseWorktree(std::string_view block);

// The agent that made the worktree at `path` on `branch`, or "git". Reads
// CODEX_HOME.
std::string worktreeOwner(std::string_view path, std::string_view branch, std::string_view home,
                          std::string_view tmp);

// printf's %.0f: the nearest whole number, a half going to the even
// neighbour ("7", "12", "2" for 2.5).
std::string wholeDays(double days);

// "in the last hour", "5 hours ago", "yesterday", "12 days ago".
std::string agoDays(double days);

// The verdict on a worktree. The report carries it as text (Worktree's
// Status); code that decides by it parses the text first and compares these.
enum class worktreeStatus { other, locked, inUse, inProgress, unpushed, recent, finished };
// "locked", "in use", "in progress", "unpushed", "recent" or "finished"; ""
// for other.
std::string_view statusText(worktreeStatus status);
// The status the text names; other for any text but those six.
worktreeStatus parseStatus(std::string_view text);

struct worktreeVerdict {
  std::string status;  // statusText of the verdict
  std::string why;
};
// The verdict on an inspected worktree; `idleDays` is worktree_idle_days.
worktreeVerdict verdict(const Worktree& wt, double idleDays);

// Fills Owner, the four sizes, Dirty, Unpushed, InUse, IdleDays, Status and
// Why of a worktree whose Path, Branch and Locked are set. Reads only the
// scanner's configuration, home, temp folder and process list, so any
// number of threads may inspect at once.
void inspectWorktree(const scanner& scan, Worktree& wt);

// The rest of the worktree step once every worktree is inspected: sets the
// report's worktree list (under the scanner's lock) and adds the source,
// one agent part per agent and repository, and the plan items: finished
// agent worktrees (automatic, removed by removeWorktree), finished
// worktrees of the user's own, dependency folders in active worktrees
// (skipped) and one item per repository with unpushed branches. Nothing but
// the list when it is empty.
void reportWorktrees(scanner& scan, const std::vector<Worktree>& list);

// Removes a finished worktree with `git worktree remove` (never forced),
// after checking again, on the disk as it is now, that it has no changes,
// no unpushed commits and no process working inside it (a process table
// that cannot be read counts as one). A worktree that fails a check is
// left, with an error saying which; so is one git refuses. Age and owner
// are not checked again. The item's action runs it for each finished agent
// worktree still there and fails, as stayedTally words it, when any stayed.
error removeWorktree(const Worktree& wt);

}  // namespace tarn
