// Temp folders: what killed Go builds and tests left behind, large folders
// in the system temp folder that nothing claims, and Claude Code's
// scratchpads.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "base/paths.h"
#include "base/term.h"
#include "runtime/folder_list.h"
#include "runtime/in_use.h"
#include "core/removal_action.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/procs.h"

namespace tarn {

namespace {

constexpr int64_t kUnclaimedFrom = 500'000'000;

bool allDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool wordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// go-build<digits>, or Test<name><at least six digits>: the folders Go
// builds and Go tests make and remove again unless they are killed.
bool tempLeftoverPattern(std::string_view name) {
  if (name.starts_with("go-build")) {
    const std::string_view digits = name.substr(8);
    return !digits.empty() && allDigits(digits);
  }
  if (!name.starts_with("Test")) return false;
  const std::string_view rest = name.substr(4);
  if (rest.size() < 7 || !allDigits(rest.substr(rest.size() - 6))) return false;
  for (char c : rest) {
    if (!wordChar(c)) return false;
  }
  return true;
}

struct found {
  plannedRemoval where;  // the temp folder it was found in, and its path
  int64_t bytes = 0;
  timestamp newest;
};

// The system temp folder `dir`, when it can be resolved and is not `userTmp`.
std::string systemTempDir(const std::string& dir, const std::string& userTmp) {
  std::string resolved;
  if (hasNulByte(dir) || platform::resolvePath(dir, &resolved) != 0) return "";
  std::string clean = cleanPath(resolved);
  return clean == userTmp ? "" : clean;
}

// How long ago a leftover must have been touched, as a time; saturates for
// settings too large for a duration.
timestamp leftoverCutoff(double hours) {
  const double nanos = std::trunc(hours * 3.6e12);
  const double limit = static_cast<double>(std::numeric_limits<int64_t>::max());
  const int64_t n = nanos >= limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(nanos);
  return timestamp::now().add(-duration(n));
}

std::string leftoverWhy(double hours) {
  char text[512];
  std::snprintf(text, sizeof text,
                "go-build and Go test folders untouched for %.0f+ hours. Go deletes these itself unless the run is "
                "killed.",
                hours);
  return text;
}

}  // namespace

void scanner::temp() {
  std::vector<std::string> roots = {tmp};
  if (std::string system = systemTempDir(opts.systemTmp, tmp); !system.empty()) roots.push_back(system);
  const std::string scratchName = "claude-" + std::to_string(platform::realUserId());
  const timestamp cutoff = leftoverCutoff(cfg.TempLeftoverHours);

  std::vector<found> leftovers;
  std::vector<found> unclaimed;
  int64_t scratch = 0;
  for (size_t r = 0; r < roots.size(); r++) {
    const std::string& root = roots[r];
    for (const platform::dirEntry& e : listFolder(root, /*statFolders=*/true)) {
      // Classified as the entry itself is: a link named like a leftover is
      // not a folder, whatever it points to.
      if (e.kind != platform::fileKind::folder) continue;
      const std::string path = joinPath(root, e.name);
      if (e.name == scratchName) {
        scratch += sizeOf(path).bytes;
        continue;
      }
      const bool leftoverName = tempLeftoverPattern(e.name);
      if (!leftoverName && (r == 0 || e.name.starts_with("com.apple"))) continue;
      const treeSize size = sizeOf(path);
      timestamp newest = size.newest;
      if (e.hasStat) {
        const timestamp own = timestamp::fromUnix(e.stat.mtime.sec, e.stat.mtime.nsec);
        if (own > newest) newest = own;
      }
      if (leftoverName) {
        if (newest < cutoff && !worksIn(procs, path)) leftovers.push_back({{root, path}, size.bytes, newest});
      } else if (size.bytes >= kUnclaimedFrom) {
        unclaimed.push_back({{root, path}, size.bytes, newest});
      }
    }
  }

  int64_t leftoverBytes = 0;
  std::vector<plannedRemoval> removals;
  for (const found& f : leftovers) {
    leftoverBytes += f.bytes;
    removals.push_back(f.where);
  }
  if (leftoverBytes > 0) {
    source({.ID = "temp-leftovers",
            .Label = "Leftovers of killed builds and tests",
            .Path = tmp,
            .Bytes = leftoverBytes,
            .Kind = std::string(kinds::leftover)});
    item({.ID = "temp-leftovers",
          .Title = std::to_string(leftovers.size()) + " temp folders from killed Go builds and tests",
          .Why = leftoverWhy(cfg.TempLeftoverHours),
          .Kind = std::string(kinds::leftover),
          .Bytes = leftoverBytes,
          .Auto = true,
          .Cmd = "delete them",
          .action = removeEach(std::move(removals))});
  }

  for (const found& f : unclaimed) {
    const std::string name = baseName(f.where.path);
    source({.ID = "temp-" + name,
            .Label = "Temp folder " + name,
            .Path = f.where.path,
            .Bytes = f.bytes,
            .Kind = std::string(kinds::yours)});
    item({.ID = "temp-" + name,
          .Title = "Temp folder " + name,
          .Why = "Last changed " + ago(f.newest) +
                 ". Tarn can't prove what made it, so it won't touch it. macOS clears /tmp after 3 days unused.",
          .Kind = std::string(kinds::yours),
          .Bytes = f.bytes});
  }

  if (scratch > 0) {
    source({.ID = "claude-scratch",
            .Label = "Claude Code scratchpads",
            .Owner = "claude",
            .Path = joinPath(roots.back(), scratchName),
            .Bytes = scratch,
            .Kind = std::string(kinds::yours),
            .Note = "macOS clears /tmp after 3 days unused"});
    part("claude", "Scratchpads in /tmp", scratch);
  }
}

}  // namespace tarn
