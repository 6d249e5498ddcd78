#pragma once

// Identical files across a repository and its linked worktrees: the search
// that the last step of the reclaim scan runs (scanner::dedupe), and the
// plan item "share-identical" it offers, whose action replaces the copies in
// idle agent worktrees by clones of one copy that stays (clone_replace.h).
//
// The search only reads: it walks dependency and build folders, reads file
// status and hashes contents. It reports no error; what it cannot read it
// leaves out. It walks and hashes one file after another on the calling
// thread and starts no thread of its own.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"
#include "core/dup_files.h"
#include "core/report.h"
#include "platform/fs.h"

namespace tarn {

// Only files below a folder of one of these names are compared.
bool isDedupeDir(std::string_view name);

inline constexpr std::chrono::seconds kDedupeBudget{40};
inline constexpr std::chrono::hours kDedupeQuiet{1};
inline constexpr int64_t kDedupeHashBudget = 16'000'000'000;
inline constexpr int64_t kDedupePrefix = 65'536;
inline constexpr int64_t kDedupeMinSize = 4'096;

// Budgets of one search; tests shrink them.
struct dedupeLimits {
  std::chrono::steady_clock::duration budget = kDedupeBudget;
  int64_t hashBudget = kDedupeHashBudget;
  duration quiet = kDedupeQuiet;
};

// The quiet period a setting gives: `text` when it reads as a duration that
// is not negative ("0" means none), else one hour. The scan itself takes its
// quiet period from its options (scanOptionsOf).
duration dedupeQuietPeriod(std::string_view text);

struct dupSearch {
  std::vector<dupGroup> groups;  // in the order found
  bool cutShort = false;         // a budget ran out
};

// The whole search over the report's worktrees, grouped by repository.
dupSearch findIdenticalFiles(const std::vector<Worktree>& worktrees, const dedupeLimits& limits);

// A candidate from one status read (`sum` empty, `priv` the allocated size).
dupFile statToDup(std::string path, const platform::fileStat& st, bool isMutable);

// The keeper and dups of one list of identical files; false when the list
// gives no dup.
bool pickKeeper(std::vector<dupFile> files, dupGroup* out);

// The "share-identical" plan item for the groups found; its action replaces
// the dups and writes the detail ledger line. Bytes 0 when there is no dup.
Item shareIdenticalItem(std::vector<dupGroup> groups, bool cutShort);

}  // namespace tarn
