#include "core/scanner.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/paths.h"
#include "base/term.h"
#include "core/run.h"
#include "core/setup.h"
#include "core/size.h"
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

void scanner::source(Source s) {
  if (s.Bytes <= 0 && s.Shown <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  r_.Sources.push_back(s);
  progress_.Sources.push_back(std::move(s));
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
  emitLocked();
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
  r_.At = timestamp::now();
  r_.Took = formatDuration(std::chrono::steady_clock::now() - startedMono);
  return std::move(r_);
}

namespace {

// A step that throws adds nothing more; the scan goes on.
void runGuarded(const std::function<void(scanner&)>& run, scanner& s) {
  try {
    run(s);
  } catch (...) {
  }
}

// A step and its progress call. Nothing may escape a step thread, and the
// listener behind stepDone can throw too (it copies the progress); the
// label is recorded before the listener runs, so the count stays right.
void runStep(const std::function<void(scanner&)>& run, std::string_view label, scanner& s) noexcept {
  runGuarded(run, s);
  try {
    s.stepDone(label);
  } catch (...) {
  }
}

// The steps of a full scan, in the order their labels show; the identical
// files step runs after them all, as it needs their results.
const std::vector<scanStep>& defaultSteps() {
  static const std::vector<scanStep> kSteps = {
      {"Go build cache", [](scanner& s) { s.goBuildCache(); }},
      {"Go modules", [](scanner& s) { s.goModCache(); }},
      {"Package, model and browser caches", [](scanner& s) { s.toolCaches(); }},
      {"Temp folders", [](scanner& s) { s.temp(); }},
      {"Codex", [](scanner& s) { s.codex(); }},
      {"Claude Code", [](scanner& s) { s.claude(); }},
      {"Other agents", [](scanner& s) { s.otherAgents(); }},
      {"Agent worktrees", [](scanner& s) { s.worktrees(); }},
      {"Xcode", [](scanner& s) { s.derivedData(); }},
      {"Homebrew", [](scanner& s) { s.homebrew(); }},
      {"Time Machine snapshots", [](scanner& s) { s.snapshots(); }},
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

void runTogether(const std::vector<std::function<void()>>& jobs) {
  auto guarded = [](const std::function<void()>& job) noexcept {
    try {
      job();
    } catch (...) {
    }
  };
  std::vector<std::thread> threads;
  for (const auto& job : jobs) {
    try {
      threads.emplace_back(guarded, std::cref(job));
    } catch (const std::exception&) {
      // No thread to be had: run the job here instead.
      guarded(job);
    }
  }
  for (std::thread& t : threads) t.join();
}

Report buildReportWith(const Config& cfg, const progressListener& notify, const std::vector<scanStep>& steps,
                       const std::function<void(scanner&)>& identicalFiles, const scanOptions& opts) {
  const auto startedMono = std::chrono::steady_clock::now();
  const timestamp started = timestamp::now();
  scanner s(cfg, notify, opts);
  const auto space = diskSpace(s.home);
  s.start(started, space.free, space.capacity);
  if (errorOr<procs> running = listProcs(); running.ok()) {
    s.procs = std::move(*running);
  } else {
    s.procs.known = false;
  }

  std::vector<std::function<void()>> jobs;
  for (const scanStep& step : steps) jobs.push_back([&s, &step] { runStep(step.run, step.label, s); });
  runTogether(jobs);

  runStep(identicalFiles, kIdenticalFilesLabel, s);
  return s.finish(startedMono);
}

Report BuildReportProgress(const Config& cfg, const scanOptions& opts, const progressListener& notify) {
  return buildReportWith(cfg, notify, defaultSteps(), [](scanner& s) { s.dedupe(); }, opts);
}

Report BuildReport(const Config& cfg, const scanOptions& opts) { return BuildReportProgress(cfg, opts, nullptr); }

}  // namespace tarn
