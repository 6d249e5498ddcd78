#pragma once

// What one storage scan is told besides the configuration: where to look,
// how long it may take, from what size a file counts as large, and whether
// the outside tools run. Each scan keeps its own copy, so scans with
// different options can run in one process at the same time.
//
// The command or service that starts scans makes them from its run
// context's environment (storageOptionsFrom); inside a scan only the Trash
// folders' XDG_DATA_HOME is read from the environment, as the Trash code
// reads it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/timestamp.h"
#include "runtime/environment.h"
#include "storage/large_kinds.h"

namespace tarn {

// The time budget when TARN_STORAGE_BUDGET gives none.
inline constexpr std::chrono::seconds kStorageBudget{60};

struct storageOptions {
  std::string home;                   // the folder measured as the home folder, cleaned
  std::vector<std::string> appRoots;  // folders of installed apps
  std::vector<std::string> sysApps;   // folders of the system's own apps
  std::string root;                   // prefix for system paths; empty for none
  duration budget = kStorageBudget;   // folder reading stops once it is spent; > 0
  int64_t largeMin = kDefaultLargeMin;  // allocated bytes from which a file counts as large
  bool spotlight = true;              // mdfind and mdls may run
  bool diskTools = true;              // the purgeable query, diskutil and tmutil may run
};

// The options of the user's machine, with the TARN_STORAGE_ settings and
// TARN_LARGE_MIN of `env` applied: TARN_STORAGE_HOME (else the home folder),
// TARN_STORAGE_APPS (else /Applications and the home's Applications),
// TARN_STORAGE_SYSTEM_APPS (else /System/Applications), TARN_STORAGE_ROOT,
// TARN_STORAGE_BUDGET when it reads as a duration above zero,
// TARN_LARGE_MIN when it reads as a whole number above zero (else
// `largeMin`), and TARN_STORAGE_NO_SPOTLIGHT and TARN_STORAGE_NO_DISKUTIL
// when set to anything.
storageOptions storageOptionsFrom(const environment& env, int64_t largeMin = kDefaultLargeMin);

// The value of a list setting: `fallback` when it is unset, otherwise its
// non-empty parts between ":" (so "" gives no entries).
std::vector<std::string> splitList(const std::optional<std::string>& value,
                                   const std::vector<std::string>& fallback);

}  // namespace tarn
