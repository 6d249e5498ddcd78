#pragma once

// What one reclaim scan is told besides the configuration. Each scan keeps
// its own copy, so scans with different options can run in one process at
// the same time. The environment is read in one place only,
// scanOptionsFromEnv, by the command or service that starts scans.

#include <chrono>
#include <string>
#include <vector>

#include "base/timestamp.h"

namespace tarn {

inline constexpr std::chrono::hours kDedupeQuiet{1};

struct scanOptions {
  // Worktree files changed more recently than this are not offered as
  // identical files; zero offers them whatever their age.
  duration dedupeQuiet = kDedupeQuiet;
  // Where Homebrew is looked for, in order. Fixed places only: brew is never
  // looked up on PATH or named by the environment; tests point it at a fake.
  std::vector<std::string> brewPaths = {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"};
};

// The quiet period of the environment: TARN_DEDUPE_QUIET when it reads as a
// duration that is not negative ("0" means none), else one hour. Read by
// scanOptionsFromEnv; the scan itself takes its quiet period from its
// options.
duration dedupeQuietPeriod();

// The options with TARN_DEDUPE_QUIET applied (dedupeQuietPeriod).
scanOptions scanOptionsFromEnv();

}  // namespace tarn
