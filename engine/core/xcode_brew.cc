// Xcode's DerivedData build folders and Homebrew's own cleanup.

#include "core/xcode_brew.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "base/calendar.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/folder_list.h"
#include "runtime/in_use.h"
#include "core/removal_action.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"

namespace tarn {

namespace {

// A folder counts as old when its newest file is more than this many calendar days old. The item
// title repeats the number as text.
constexpr int kDerivedDataOldDays = 14;
// The dry run is bounded tighter than the real cleanup below.
constexpr duration kBrewDryRunTimeout = std::chrono::seconds(45);
constexpr duration kBrewCleanupTimeout = std::chrono::seconds(600);

// Lets the unit sit after newlines and tabs, as in "7\n\t MB".
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The decimal factor of a size unit, 0 when `at` starts none: [KMGT]?B.
int64_t unitAt(std::string_view text, size_t at) {
  struct unit {
    char letter;
    int64_t factor;
  };
  static constexpr unit kUnits[] = {{'K', 1'000}, {'M', 1'000'000}, {'G', 1'000'000'000}, {'T', 1'000'000'000'000}};
  // A bare B is checked first, giving factor 1. Letters are upper case only, so "kB" and "gb"
  // match nothing.
  if (at < text.size() && text[at] == 'B') return 1;
  for (const unit& u : kUnits) {
    // The `at + 1` bound keeps a letter at the very end, like a trailing "K", from reading past
    // the text.
    if (at + 1 < text.size() && text[at] == u.letter && text[at + 1] == 'B') return u.factor;
  }
  return 0;
}

// Values at or above the int64 maximum become that maximum, and so does NaN, since `!(v < limit)`
// is true for it.
int64_t saturatingBytes(double v) {
  const double limit = static_cast<double>(std::numeric_limits<int64_t>::max());
  if (!(v < limit)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

}  // namespace

// The size line is "free approximately <number><spaces><unit>", matched
// case-sensitively; brew's output has no length limit, so it is searched
// as plain text, never with a backtracking matcher.
std::optional<int64_t> brewCleanupBytes(std::string_view output) {
  static constexpr std::string_view kLead = "free approximately ";
  // Each occurrence of the lead is tried in turn, and the first with both a number and a unit
  // wins. Searching again from `from + 1` moves past the current match.
  for (size_t from = output.find(kLead); from != std::string_view::npos; from = output.find(kLead, from + 1)) {
    const size_t numStart = from + kLead.size();
    size_t at = numStart;
    while (at < output.size() && ((output[at] >= '0' && output[at] <= '9') || output[at] == '.')) at++;
    // No digit or dot right after the lead, as in "free approximately lots", means this occurrence
    // is passed over.
    if (at == numStart) continue;
    const std::string_view number = output.substr(numStart, at - numStart);
    while (at < output.size() && isSpace(output[at])) at++;
    const int64_t factor = unitAt(output, at);
    // A number without a known unit is also passed over, and the search goes on to the next lead.
    if (factor == 0) continue;
    // A run of digits and dots that does not parse, like "1.2.3", still yields a result, of 0.
    const double value = parseFloat(number).value_or(0);
    // Truncates toward zero after scaling: "0.5MB" gives 0.5 × 1,000,000 = 500,000 bytes.
    return saturatingBytes(std::trunc(value * static_cast<double>(factor)));
  }
  return std::nullopt;
}

// Every subfolder of DerivedData is measured for the source total. Those whose newest file is
// older than the cutoff are gathered for one removal item, unless Xcode may be running.
void scanner::derivedData() {
  const std::string folder = joinPath(home, "Library/Developer/Xcode/DerivedData");
  const timestamp cutoff = calendarDaysBefore(timestamp::now(), kDerivedDataOldDays);
  // While Xcode or xcodebuild may be running, no folder counts as old, but the total is still
  // measured and reported.
  const bool busy = mayRun(procs, {"Xcode", "xcodebuild"});
  int64_t total = 0;
  int64_t oldTotal = 0;
  std::vector<std::string> old;  // in name order, as listed
  for (const platform::dirEntry& e : listFolder(folder, /*statFolders=*/false)) {
    if (e.kind != platform::fileKind::folder) continue;
    const std::string path = joinPath(folder, e.name);
    const treeSize size = sizeOf(path);
    total += size.bytes;
    // A folder without files has the zero time as its newest: old.
    if (!busy && size.newest < cutoff) {
      old.push_back(path);
      oldTotal += size.bytes;
    }
  }
  source({.ID = "xcode-derived",
          .Label = "Xcode DerivedData",
          .Path = folder,
          .Bytes = total,
          .Kind = std::string(kinds::rebuild)});
  // The source is added even when no folder is old.
  if (old.empty()) return;
  item({.ID = "xcode-derived-old",
        .Title = std::to_string(old.size()) + " Xcode build folders unused for 14 days",
        .Why = "Xcode rebuilds and reindexes them on the next build. Skipped while Xcode is open.",
        .Kind = std::string(kinds::rebuild),
        .Bytes = oldTotal,
        .Auto = true,
        .Cmd = "delete them in " + tilde(folder, home),
        .action = removeEach(folder, old)});
}

void scanner::homebrew() {
  std::string brew;
  // Takes the first configured path that exists; with none, the step adds nothing and runs no
  // brew.
  for (const std::string& candidate : opts.brewPaths) {
    if (exists(candidate)) {
      brew = candidate;
      break;
    }
  }
  if (brew.empty()) return;
  // Judged by its output alone: a size line printed before a failure counts.
  const commandOutput dryRun = runEnv(kBrewDryRunTimeout, {"HOMEBREW_NO_AUTO_UPDATE=1", "HOMEBREW_NO_ENV_HINTS=1"},
                                      brew, {"cleanup", "-n"});
  const std::optional<int64_t> bytes = brewCleanupBytes(dryRun.out);
  // Without a size line there is no item.
  if (!bytes) return;
  item({.ID = "brew-cleanup",
        .Title = "Old Homebrew downloads and versions",
        .Why = "What brew cleanup would remove: outdated downloads and old versions of upgraded formulae.",
        .Kind = std::string(kinds::redownload),
        .Bytes = *bytes,
        .Auto = true,
        .Cmd = "brew cleanup",
        .action = [brew]() {
          // The real cleanup sets only the auto-update variable, and its error, if any, becomes
          // the action's result.
          return runEnv(kBrewCleanupTimeout, {"HOMEBREW_NO_AUTO_UPDATE=1"}, brew, {"cleanup"}).err;
        }});
}

}  // namespace tarn
