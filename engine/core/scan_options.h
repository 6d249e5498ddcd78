#pragma once

// What one reclaim scan is told besides the configuration. Each scan keeps
// its own copy, so scans with different options can run in one process at
// the same time. The command or service that starts scans makes them from
// its run context (scanOptionsOf); nothing inside a scan reads the
// environment.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"
#include "runtime/environment.h"

namespace tarn {

inline constexpr std::chrono::hours kDedupeQuiet{1};

struct scanOptions {
  // Worktree files changed more recently than this are not offered as
  // identical files; zero offers them whatever their age.
  duration dedupeQuiet = kDedupeQuiet;
  // Where Homebrew is looked for, in order. Fixed places only: brew is never
  // looked up on PATH or named by the environment; tests point it at a fake.
  std::vector<std::string> brewPaths = {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"};
  // The user's temp folder and the system's, searched for leftovers.
  std::string tmpDir = "/tmp";
  std::string systemTmp = "/tmp";
};

// The quiet period a setting gives: `text` when it reads as a duration that
// is not negative ("0" means none), else one hour.
duration dedupeQuietPeriod(std::string_view text);

// The reclaim scan's options for this environment: TARN_DEDUPE_QUIET when
// it reads as a duration of zero or more (else an hour) and the temp
// folders. The home folder is the process's (foldersInUse).
scanOptions scanOptionsOf(const environment& env);

}  // namespace tarn
