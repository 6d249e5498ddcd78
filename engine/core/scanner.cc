#include "core/scanner.h"

#include <algorithm>
#include <chrono>

#include "base/paths.h"
#include "base/term.h"
#include "runtime/run.h"
#include "core/setup.h"
#include "runtime/size.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {

scanner::scanner(Config c, progressListener notify, scanOptions o)
    : cfg(std::move(c)), opts(std::move(o)), notify_(std::move(notify)) {
  home = foldersInUse().home;
  tmp = realTempDir(opts.tmpDir);
}

std::string realTempDir(const std::string& dir) {
  std::string resolved;
  if (platform::resolvePath(dir, &resolved) == 0) return cleanPath(resolved);
  return cleanPath(dir);
}

void scanner::emitLocked() {
  if (notify_) notify_(progress_);
}

void scanner::start(const timestamp& started, int64_t free, int64_t capacity) {
  std::lock_guard<std::mutex> lock(mu_);
  r_.Free = free;
  r_.Capacity = capacity;
  r_.Floor = floorBytes(cfg.FloorGB);
  progress_.Started = started;
  progress_.Free = free;
  progress_.Capacity = capacity;
  progress_.Floor = r_.Floor;
  progress_.Steps = scanStepLabels();
  emitLocked();
}

void scanner::source(Source found) {
  if (found.Bytes <= 0 && found.Shown <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  r_.Sources.push_back(found);
  progress_.Sources.push_back(std::move(found));
  emitLocked();
}

void scanner::item(Item it) {
  if (it.Bytes <= 0 && it.Shown <= 0 && it.Kind != kinds::yours) return;
  std::lock_guard<std::mutex> lock(mu_);
  r_.Plan.push_back(std::move(it));
}

scanner::agentAcc& scanner::agentLocked(std::string_view id) {
  auto it = agents_.find(id);
  if (it == agents_.end()) {
    it = agents_.emplace(std::string(id), agentAcc{}).first;
    it->second.name = agentName(id);
  }
  return it->second;
}

void scanner::part(std::string_view agent, std::string label, int64_t bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  agentLocked(agent).parts.push_back({std::move(label), bytes});
}

void scanner::agentInfo(std::string_view agent, std::string_view sub, std::string_view note, bool live) {
  std::lock_guard<std::mutex> lock(mu_);
  agentAcc& acc = agentLocked(agent);
  if (!sub.empty()) acc.sub = sub;
  if (!note.empty()) acc.note = note;
  if (live) acc.live = true;
}

void scanner::stepDone(std::string_view label) {
  std::lock_guard<std::mutex> lock(mu_);
  progress_.Done.emplace_back(label);
  // The progress names a failed step only once it is done, so that no
  // progress call shows it failed while still running.
  const bool failed = std::any_of(r_.Failed.begin(), r_.Failed.end(), [&](const StepFailure& f) { return f.Step == label; });
  if (failed) progress_.Failed.emplace_back(label);
  emitLocked();
}

void scanner::stepFailed(std::string_view label, const error& err) {
  std::lock_guard<std::mutex> lock(mu_);
  auto known = std::find_if(r_.Failed.begin(), r_.Failed.end(), [&](const StepFailure& f) { return f.Step == label; });
  if (known != r_.Failed.end()) {
    known->Err += "; " + err.message();
    return;
  }
  r_.Failed.push_back({std::string(label), err.message()});
  // A step that fails after it was done (its progress call threw) is named
  // at once; one still running is named when it is done.
  if (std::find(progress_.Done.begin(), progress_.Done.end(), label) != progress_.Done.end()) {
    progress_.Failed.emplace_back(label);
  }
}

void scanner::stepFailed(std::string_view label, const std::vector<taskFailure>& failed) {
  for (const taskFailure& f : failed) stepFailed(label, f.err);
}

Report scanner::finish(std::chrono::steady_clock::time_point startedMono) {
  std::vector<SetupItem> setup = setupItems();
  std::lock_guard<std::mutex> lock(mu_);
  r_.Setup = std::move(setup);
  r_.Version = kVersion;
  for (auto& [id, acc] : agents_) {
    std::sort(acc.parts.begin(), acc.parts.end(),
              [](const Part& a, const Part& b) { return a.Bytes > b.Bytes; });
    int64_t sum = 0;
    for (const Part& p : acc.parts) sum += p.Bytes;
    if (sum == 0) continue;
    r_.Agents.push_back({id, acc.name, acc.sub, sum, acc.live, acc.parts, acc.note});
  }
  std::sort(r_.Agents.begin(), r_.Agents.end(), [](const Agent& a, const Agent& b) { return a.Bytes > b.Bytes; });
  std::sort(r_.Sources.begin(), r_.Sources.end(),
            [](const Source& a, const Source& b) { return a.Bytes > b.Bytes; });
  std::stable_sort(r_.Plan.begin(), r_.Plan.end(), [](const Item& a, const Item& b) {
    const int ra = kindRank(a.Kind), rb = kindRank(b.Kind);
    if (ra != rb) return ra < rb;
    if (a.Skip != b.Skip) return !a.Skip;
    return a.Bytes > b.Bytes;
  });
  std::sort(r_.Worktrees.begin(), r_.Worktrees.end(),
            [](const Worktree& a, const Worktree& b) { return a.Shown > b.Shown; });
  auto stepIndex = [this](const StepFailure& f) {
    return std::find(progress_.Steps.begin(), progress_.Steps.end(), f.Step) - progress_.Steps.begin();
  };
  std::stable_sort(r_.Failed.begin(), r_.Failed.end(),
                   [&](const StepFailure& a, const StepFailure& b) { return stepIndex(a) < stepIndex(b); });
  r_.At = timestamp::now();
  r_.Took = formatDuration(std::chrono::steady_clock::now() - startedMono);
  return std::move(r_);
}

namespace {

// A step and its progress call. A step that throws keeps what it added and
// is named as failed; the scan goes on. The listener behind stepDone can
// throw too (it copies the progress): the label is recorded before it
// runs, so the count stays right, and the lost call is told with the step.
void runStep(const std::function<void(scanner&)>& run, std::string_view label, scanner& scan) {
  if (error err = runCaught([&] { run(scan); })) scan.stepFailed(label, err);
  if (error err = runCaught([&] { scan.stepDone(label); })) {
    scan.stepFailed(label, error("progress not shown: " + err.message()));
  }
}

// The steps of a full scan, in the order their labels show; the identical
// files step runs after them all, as it needs their results.
const std::vector<scanStep>& defaultSteps() {
  static const std::vector<scanStep> kSteps = {
      {"Go build cache", [](scanner& scan) { scan.goBuildCache(); }},
      {"Go modules", [](scanner& scan) { scan.goModCache(); }},
      {"Package, model and browser caches", [](scanner& scan) { scan.toolCaches(); }},
      {"Temp folders", [](scanner& scan) { scan.temp(); }},
      {"Codex", [](scanner& scan) { scan.codex(); }},
      {std::string(kClaudeLabel), [](scanner& scan) { scan.claude(); }},
      {std::string(kOtherAgentsLabel), [](scanner& scan) { scan.otherAgents(); }},
      {std::string(kWorktreesLabel), [](scanner& scan) { scan.worktrees(); }},
      {"Xcode", [](scanner& scan) { scan.derivedData(); }},
      {"Homebrew", [](scanner& scan) { scan.homebrew(); }},
      {"Time Machine snapshots", [](scanner& scan) { scan.snapshots(); }},
  };
  return kSteps;
}

}  // namespace

const std::vector<std::string>& scanStepLabels() {
  static const std::vector<std::string> kLabels = [] {
    std::vector<std::string> labels;
    for (const scanStep& step : defaultSteps()) labels.push_back(step.label);
    labels.emplace_back(kIdenticalFilesLabel);
    return labels;
  }();
  return kLabels;
}

Report buildReportWith(const Config& cfg, const progressListener& notify, const std::vector<scanStep>& steps,
                       const std::function<void(scanner&)>& identicalFiles, const scanOptions& opts) {
  const auto startedMono = std::chrono::steady_clock::now();
  const timestamp started = timestamp::now();
  scanner scan(cfg, notify, opts);
  const auto space = diskSpace(scan.home);
  scan.start(started, space.free, space.capacity);
  if (errorOr<procs> running = listProcs(); running.ok()) {
    scan.procs = std::move(*running);
  } else {
    scan.procs.known = false;
  }

  std::vector<std::function<void()>> jobs;
  for (const scanStep& step : steps) jobs.push_back([&scan, &step] { runStep(step.run, step.label, scan); });
  // What is left to catch here is running out of memory while recording a
  // failure: the scan goes on without that record.
  for (const taskFailure& f : runTogether(jobs)) (void)runCaught([&] { scan.stepFailed(steps[f.task].label, f.err); });
  (void)runCaught([&] { runStep(identicalFiles, kIdenticalFilesLabel, scan); });
  return scan.finish(startedMono);
}

Report BuildReportProgress(const Config& cfg, const scanOptions& opts, const progressListener& notify) {
  return buildReportWith(cfg, notify, defaultSteps(), [](scanner& scan) { scan.dedupe(); }, opts);
}

Report BuildReport(const Config& cfg, const scanOptions& opts) { return BuildReportProgress(cfg, opts, nullptr); }

}  // namespace tarn
