#pragma once

// The reclaim scan: eleven measuring steps run at the same time, then the
// identical-file step, all adding to one report through the operations
// below. A scan never fails as a whole; a step that cannot measure something
// adds nothing for it. A step that fails (throws, or a task of its own
// does) still counts as done, and is named in the progress's and the
// report's Failed, so that what it missed never reads as nothing found.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config.h"
#include "runtime/proc.h"
#include "core/report.h"
#include "core/scan_options.h"
#include "runtime/task_group.h"

namespace tarn {

// Called on every progress change with the scanner's own record, which
// changes after the call returns: a listener that keeps progress copies it.
// Runs with the scanner's lock held: it must return quickly and call no
// scanner operation; any lock it takes comes after the scanner's.
using progressListener = std::function<void(const ScanProgress&)>;

class scanner {
 public:
  scanner(Config cfg, progressListener notify, scanOptions opts = {});

  // Written before the step threads start, only read afterwards.
  Config cfg;
  scanOptions opts;
  std::string home;  // the home of foldersInUse(), "" when unknown
  std::string tmp;   // realTempDir(opts.tmpDir)
  tarn::procs procs;

  // The operations through which steps add to the report. Each takes the
  // lock itself; never call them while holding it.
  void source(Source found);  // dropped when Bytes and Shown are both <= 0
  void item(Item it);     // likewise, except that kind "yours" is always kept
  void part(std::string_view agent, std::string label, int64_t bytes);
  void agentInfo(std::string_view agent, std::string_view sub, std::string_view note, bool live);
  void stepDone(std::string_view label);
  // Names the step as failed, with the error's message; comes before the
  // step's stepDone, which shows it. No progress call of its own.
  void stepFailed(std::string_view label, const error& err);
  // stepFailed for each failure of the step's own tasks.
  void stepFailed(std::string_view label, const std::vector<taskFailure>& failed);

  // Runs `f` on the report being built, with the lock held (for steps that
  // set a whole list, and for the identical-file step reading worktrees).
  template <class F>
  void withReport(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(r_);
  }

  // The measuring steps, each in the file of its concept.
  void goBuildCache();
  void goModCache();
  void toolCaches();
  void temp();
  void codex();
  void claude();
  void otherAgents();
  void worktrees();
  void derivedData();
  void homebrew();
  void snapshots();
  void dedupe();  // runs alone, after the others

  // Assembles agents, orders every list and stamps the report.
  Report finish(std::chrono::steady_clock::time_point startedMono);

  // For the pipeline: the first progress call, before any step starts.
  void start(const timestamp& started, int64_t free, int64_t capacity);

 private:
  struct agentAcc {
    std::string name;
    std::string sub;
    std::string note;
    bool live = false;
    std::vector<Part> parts;
  };
  agentAcc& agentLocked(std::string_view id);
  void emitLocked();

  progressListener notify_;
  std::mutex mu_;
  Report r_;                                           // guarded by mu_
  std::map<std::string, agentAcc, std::less<>> agents_;  // guarded by mu_
  ScanProgress progress_;                              // guarded by mu_
};

// The labels of the progress steps, in their fixed order (twelve).
const std::vector<std::string>& scanStepLabels();
inline constexpr std::string_view kIdenticalFilesLabel = "Identical files across worktrees";
// The labels of the steps that run tasks of their own.
inline constexpr std::string_view kClaudeLabel = "Claude Code";
inline constexpr std::string_view kOtherAgentsLabel = "Other agents";
inline constexpr std::string_view kWorktreesLabel = "Agent worktrees";

// One full scan as `opts` say; the listener (may be empty) sees the
// progress.
Report BuildReportProgress(const Config& cfg, const scanOptions& opts, const progressListener& notify);
Report BuildReport(const Config& cfg, const scanOptions& opts);

// The temp folder `dir` with its links resolved, cleaned.
std::string realTempDir(const std::string& dir);

// For tests: the same pipeline over other steps.
struct scanStep {
  std::string label;
  std::function<void(scanner&)> run;
};
Report buildReportWith(const Config& cfg, const progressListener& notify, const std::vector<scanStep>& steps,
                       const std::function<void(scanner&)>& identicalFiles, const scanOptions& opts = {});

}  // namespace tarn
