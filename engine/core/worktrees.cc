// The worktree step of the reclaim scan: list the linked worktrees of every
// repository found, inspect them six at a time, and turn them into the
// report's worktree list, a source, agent parts and plan items.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "base/paths.h"
#include "base/term.h"
#include "core/removal_action.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "runtime/task_group.h"
#include "core/worktrees.h"

namespace tarn {

namespace {

// Each inspection walks a whole worktree and runs three git commands; six
// at once keep the disk busy without flooding it.
constexpr size_t kInspectSlots = 6;
constexpr int64_t kShownMargin = 100'000'000;
constexpr int64_t kDepItemMin = 1'000'000'000;

// A fixed pool of at most kInspectSlots tasks inspecting worktrees while
// the step's thread is still listing repositories. add and finish are for
// the step's thread only.
class inspectionPool {
 public:
  explicit inspectionPool(const scanner& sc) : scanner_(sc) {}
  ~inspectionPool() { (void)finish(); }
  inspectionPool(const inspectionPool&) = delete;
  inspectionPool& operator=(const inspectionPool&) = delete;

  void add(Worktree wt) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(wt));
    }
    cv_.notify_one();
    // When no thread is to be had, the workers already running, or finish,
    // take the queue over.
    if (workers_ < kInspectSlots && tasks_.tryStart([this] { work(); })) workers_++;
  }

  struct inspected {
    std::vector<Worktree> worktrees;  // in the order they finished
    std::vector<error> failed;        // worktrees that could not be looked at
  };
  // Waits for every inspection.
  inspected finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    if (workers_ == 0) work();
    for (taskFailure& f : tasks_.wait()) failed_.push_back(std::move(f.err));
    workers_ = 0;
    std::lock_guard<std::mutex> lock(mu_);
    return {std::move(done_), std::move(failed_)};
  }

 private:
  void work() {
    for (;;) {
      Worktree wt;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        wt = std::move(queue_.front());
        queue_.pop_front();
      }
      // A worktree nobody could look at is left out of the list, so it is
      // never removed; the step says it failed.
      error err = runCaught([&] { inspectWorktree(scanner_, wt); });
      std::lock_guard<std::mutex> lock(mu_);
      if (err) {
        failed_.push_back(error(wt.Path + ": " + err.message()));
      } else {
        done_.push_back(std::move(wt));
      }
    }
  }

  const scanner& scanner_;
  taskGroup tasks_;
  size_t workers_ = 0;  // the step's thread only
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Worktree> queue_;   // guarded by mu_
  bool closed_ = false;          // guarded by mu_
  std::vector<Worktree> done_;   // guarded by mu_
  std::vector<error> failed_;    // guarded by mu_
};

// Lists the linked worktrees of `repo` into the pool; a repository git
// cannot list is passed over, and so is a worktree whose folder is gone.
void listWorktrees(const std::string& repo, inspectionPool& pool) {
  commandOutput list = gitRun(repo, {"worktree", "list", "--porcelain"});
  if (!list.err.ok()) return;
  std::string_view rest = list.out;
  bool first = true;  // the main worktree
  while (!rest.empty()) {
    const size_t end = rest.find("\n\n");
    const std::string_view block = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (std::exchange(first, false)) continue;
    Worktree wt = parseWorktree(block);
    if (wt.Path.empty() || !exists(wt.Path)) continue;
    wt.Repo = repo;
    wt.RepoName = baseName(repo);
    pool.add(std::move(wt));
  }
}

struct unpushedGroup {
  int count = 0;
  int lo = 0;
  int hi = 0;
  int64_t bytes = 0;
};

std::string unpushedWhy(const unpushedGroup& g) {
  if (g.count == 1 && g.lo == 1) return "1 commit that exists only on this Mac. Push it or delete it yourself.";
  std::string text;
  if (g.count == 1) {
    text = plural(g.lo, "commit", "commits") + " that exist only on this Mac.";
  } else if (g.lo != g.hi) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d to %d commits each that exist only on this Mac.", g.lo, g.hi);
    text = buf;
  } else {
    text = plural(g.lo, "commit", "commits") + " each that exist only on this Mac.";
  }
  return text + " Push them or delete them yourself.";
}

Item planItem(std::string id, std::string title, std::string why, std::string_view kind, int64_t bytes) {
  Item it;
  it.ID = std::move(id);
  it.Title = std::move(title);
  it.Why = std::move(why);
  it.Kind = kind;
  it.Bytes = bytes;
  return it;
}

struct agentShare {
  int count = 0;
  int64_t bytes = 0;
};

}  // namespace

void scanner::worktrees() {
  inspectionPool::inspected found;
  {
    inspectionPool pool(*this);
    for (const std::string& repo : findRepos(cfg.RepoRoots, home)) listWorktrees(repo, pool);
    found = pool.finish();
  }
  for (const error& err : found.failed) stepFailed(kWorktreesLabel, err);
  reportWorktrees(*this, found.worktrees);
}

void reportWorktrees(scanner& scan, const std::vector<Worktree>& list) {
  scan.withReport([&list](Report& r) { r.Worktrees = list; });
  if (list.empty()) return;

  int64_t bytes = 0, shown = 0, depBytes = 0, depShown = 0, agentFinishedBytes = 0, ownFinishedBytes = 0;
  std::vector<Worktree> agentFinished;
  int ownFinished = 0;
  std::map<std::string, unpushedGroup> unpushed;  // by repository name, in byte order
  std::map<std::pair<std::string, std::string>, agentShare> shares;  // by owner and repository name
  for (const Worktree& wt : list) {
    const worktreeStatus status = parseStatus(wt.Status);
    bytes += wt.Bytes;
    shown += wt.Shown;
    if (status != worktreeStatus::finished) {
      depBytes += wt.DepBytes;
      depShown += wt.DepShown;
    } else if (wt.Owner != "git") {
      agentFinished.push_back(wt);
      agentFinishedBytes += wt.Bytes;
    } else {
      ownFinished++;
      ownFinishedBytes += wt.Bytes;
    }
    if (status == worktreeStatus::unpushed) {
      unpushedGroup& g = unpushed[wt.RepoName];
      g.lo = g.count == 0 ? wt.Unpushed : std::min(g.lo, wt.Unpushed);
      g.hi = g.count == 0 ? wt.Unpushed : std::max(g.hi, wt.Unpushed);
      g.count++;
      g.bytes += wt.Bytes;
    }
    if (wt.Owner != "git") {
      agentShare& a = shares[{wt.Owner, wt.RepoName}];
      a.count++;
      a.bytes += wt.Bytes;
    }
  }

  for (const auto& [key, a] : shares) {
    scan.part(key.first, std::to_string(a.count) + " worktrees in " + key.second, a.bytes);
  }

  Source src;
  src.ID = "worktrees";
  src.Label = std::to_string(list.size()) + " worktrees";
  src.Bytes = bytes;
  src.Shown = shown - bytes > kShownMargin ? shown : 0;
  src.Kind = kinds::rebuild;
  src.Note = "Most hold work in progress. Tarn removes only clean, pushed, idle ones";
  scan.source(std::move(src));

  const double idleDays = scan.cfg.WorktreeIdleDays;
  if (!agentFinished.empty()) {
    Item it = planItem("worktrees-finished",
                       plural(static_cast<int64_t>(agentFinished.size()), "finished agent worktree",
                              "finished agent worktrees"),
                       "Clean, nothing unpushed, not in use, idle " + wholeDays(idleDays) +
                           "+ days. The branch and its history stay.",
                       kinds::rebuild, agentFinishedBytes);
    it.Auto = true;
    it.Cmd = "git worktree remove (never --force)";
    it.action = [finished = std::move(agentFinished)]() {
      // Each worktree is checked again as it is now; one that fails a check
      // stays, and the rest go on.
      stayedTally tally(finished.size(), "worktree", "worktrees");
      for (const Worktree& wt : finished) {
        if (!exists(wt.Path)) continue;  // already gone
        try {
          if (error err = removeWorktree(wt)) tally.stayed(err);
        } catch (const std::exception& e) {
          tally.stayed(error(wt.Path + ": " + e.what()));
        }
      }
      return tally.result();
    };
    scan.item(std::move(it));
  }
  if (ownFinished > 0) {
    scan.item(planItem(
        "worktrees-own",
        plural(ownFinished, "of your own worktrees looks finished", "of your own worktrees look finished"),
        "Clean, pushed and idle " + wholeDays(idleDays) +
            "+ days, but not made by an agent. See tarn worktrees; remove them with git worktree remove.",
        kinds::yours, ownFinishedBytes));
  }
  if (depShown > kDepItemMin) {
    Item it = planItem("worktree-deps", ".venv and node_modules in active worktrees",
                       "They share their files with the uv and pnpm caches, so deleting them frees little. "
                       "Not worth breaking work in progress.",
                       kinds::rebuild, depBytes);
    it.Shown = depShown;
    it.Skip = true;
    scan.item(std::move(it));
  }
  for (const auto& [repoName, g] : unpushed) {
    scan.item(planItem("unpushed-" + repoName,
                    plural(g.count, "branch", "branches") + " in " + repoName + " with unpushed commits",
                    unpushedWhy(g), kinds::yours, g.bytes));
  }
}

}  // namespace tarn
