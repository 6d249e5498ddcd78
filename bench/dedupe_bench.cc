// Runs the identical-file step and its clone replacement over one
// repository and its agent worktrees, timing each part, so a script can
// compare them with other deduplication tools. Every worktree is taken as an
// idle agent worktree; the quiet period comes from TARN_DEDUPE_QUIET.
//
// Usage: bench_dedupe REPO WORKTREE... [--plan-only]
// Prints one line of key=value pairs.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clone_replace.h"
#include "core/dedupe.h"
#include "core/file_hash.h"
#include "runtime/run_context.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool planOnly = false;
  if (!args.empty() && args.back() == "--plan-only") {
    planOnly = true;
    args.pop_back();
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bench_dedupe REPO WORKTREE... [--plan-only]\n");
    return 2;
  }
  std::vector<tarn::Worktree> worktrees;
  for (size_t i = 1; i < args.size(); i++) {
    tarn::Worktree wt;
    wt.Repo = args[0];
    wt.Path = args[i];
    wt.Owner = "claude";
    worktrees.push_back(wt);
  }
  tarn::dedupeLimits limits;
  limits.quiet = tarn::scanOptionsOf(tarn::readEnvironment()).dedupeQuiet;

  auto start = std::chrono::steady_clock::now();
  tarn::dupSearch found = tarn::findIdenticalFiles(worktrees, limits);
  const double searchSeconds = secondsSince(start);
  const tarn::Item item = tarn::shareIdenticalItem(found.groups, found.cutShort);
  int64_t dups = 0;
  for (const auto& g : found.groups) dups += static_cast<int64_t>(g.dups.size());

  tarn::dedupeOutcome outcome;
  double applySeconds = 0;
  if (!planOnly) {
    start = std::chrono::steady_clock::now();
    outcome = tarn::applyDedupe(found.groups);
    applySeconds = secondsSince(start);
  }
  std::printf("search_s=%.3f apply_s=%.3f groups=%zu dups=%lld plan_bytes=%lld cut=%d replaced=%lld skipped=%lld "
              "bytes=%lld\n",
              searchSeconds, applySeconds, found.groups.size(), static_cast<long long>(dups),
              static_cast<long long>(item.Bytes), found.cutShort ? 1 : 0, static_cast<long long>(outcome.replaced),
              static_cast<long long>(outcome.skipped), static_cast<long long>(outcome.bytes));
  return 0;
}
