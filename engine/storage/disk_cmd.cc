/*
 * Prints the disk page from a live storage scan, or the whole scan as JSON when the json flag is
 * given. The page runs in a fixed order: header, free space, notes, one bar per category scaled to
 * the used bytes, then the "What you can clear" rows, then hints. Each clear row sums figures that
 * the scan already gathered and is printed only when its total is above zero.
 */
#include <cstdio>

#include "core/json.h"
#include "core/paths.h"
#include "core/report_header.h"
#include "core/term.h"
#include "storage/storage_term.h"

namespace tarn {

namespace {

constexpr int kBarCells = 34;
constexpr int kLabelWidth = 24;
// 180 days, which the row labels call 6 months.
constexpr auto kNotOpened = std::chrono::hours(180 * 24);

void printFreeLine(const Storage& st, int64_t floor) {
  std::printf("  %s free of %s   %s   %s\n", bold(fmtGB(st.Free)).c_str(), fmtGB(st.Capacity).c_str(),
              muted("·").c_str(), floorPhrase(st.Free, floor).c_str());
  // The purgeable line is left out when the figure is zero or unknown.
  if (st.Purgeable > 0) {
    std::printf("  %s\n", muted("plus " + fmtGB(st.Purgeable) + " macOS frees on its own when it needs room").c_str());
  }
  std::printf("\n");
}

std::string repeat(std::string_view cell, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out.append(cell);
  return out;
}

// Cells are the category's share of used bytes times 34, truncated and capped at 34. For example,
// 10 GB of 100 GB gives 3.4, so 3 accent cells and 31 muted ones.
void printCategory(const Category& c, int64_t used) {
  int cells = 0;
  if (used > 0) {
    const double share = static_cast<double>(c.Bytes) / static_cast<double>(used) * kBarCells;
    if (share >= kBarCells) {
      cells = kBarCells;
    } else if (share > 0) {
      cells = static_cast<int>(share);
    }
  }
  // A nonzero category still shows one cell, even when its share truncates to zero or `used` is
  // not positive.
  if (c.Bytes > 0 && cells == 0) cells = 1;
  const std::string bar = accent(repeat("━", cells)) + muted(repeat("─", kBarCells - cells));
  const std::string label = soft(padRight(trunc(c.Label, kLabelWidth), kLabelWidth));
  std::printf("  %s %s  %9s\n", label.c_str(), bar.c_str(), fmtGB(c.Bytes).c_str());
}

// The "What you can clear" rows; tells whether any was printed.
class clearList {
 public:
  void row(std::string_view label, const std::string& amount, std::string_view command) {
    printed_ = true;
    std::printf("  %s\n", tarn::row(soft(label), amount, kPageWidth).c_str());
    // The Trash row passes an empty command, so it gets no "see" line.
    if (!command.empty()) std::printf("    %s%s\n", muted("see ").c_str(), accent(command).c_str());
  }
  bool printed() const { return printed_; }

 private:
  bool printed_ = false;
};

// The comparison is strict, so exactly 180 days does not count as old.
bool notOpenedSince(const timestamp& t, const timestamp& now) { return now.since(t) > kNotOpened; }

void printClearRows(const Storage& st, const timestamp& now) {
  std::printf("  %s\n", row(bold("What you can clear"), muted("size"), kPageWidth).c_str());
  clearList rows;

  int64_t oldFiles = 0, oldFileBytes = 0;
  for (const LargeFile& f : st.LargeFiles) {
    // Files under Applications are left to the app rows, and the bytes summed are each file's
    // Private size.
    if (f.Where == "Applications" || !notOpenedSince(lastTouched(f), now)) continue;
    oldFiles++;
    oldFileBytes += f.Private;
  }
  if (oldFiles > 0) {
    rows.row(plural(oldFiles, "large file", "large files") + " not opened in 6 months", fmtGB(oldFileBytes),
             "tarn large");
  }

  int64_t installers = 0, oldApps = 0, oldAppBytes = 0;
  for (const App& a : st.Apps) {
    // System and running apps are never offered. An installer counts whatever its last use. Any
    // other app needs a known LastUsed (zero means unknown), and its support data is added to its
    // size.
    if (a.System || a.Running) continue;
    if (a.Installer) {
      installers += a.Bytes;
    } else if (!a.LastUsed.isZero() && notOpenedSince(a.LastUsed, now)) {
      oldApps++;
      oldAppBytes += a.Bytes + a.Support;
    }
  }
  if (installers > 0) rows.row("macOS installers", fmtGB(installers), "tarn apps");
  if (oldApps > 0) {
    rows.row(plural(oldApps, "app", "apps") + " not opened in 6 months", fmtGB(oldAppBytes),
             "tarn apps --unused 180d");
  }

  int64_t leftovers = 0;
  for (const AppLeftover& l : st.Leftovers) leftovers += l.Bytes;
  if (leftovers > 0) rows.row("What deleted apps left behind", fmtGB(leftovers), "tarn apps");

  int64_t rebuildable = 0;
  for (const Source& s : st.System.Items) {
    // Only rebuildable and leftover system items count.
    if (s.Kind == kinds::rebuild || s.Kind == kinds::leftover) rebuildable = addBytes(rebuildable, s.Bytes);
  }
  if (rebuildable > 0) rows.row("Caches, logs and temporary files", fmtGB(rebuildable), "tarn system");

  const std::string trash = joinPath(storageHome(), ".Trash");
  for (const Folder& f : st.Folders) {
    // The match is by exact path against the home's .Trash folder.
    if (f.Path == trash && f.Bytes > 0) rows.row("In the Trash (empty it in Finder)", fmtGB(f.Bytes), "");
  }

  if (!rows.printed()) std::printf("  %s\n", muted("Nothing stands out.").c_str());
}

}  // namespace

void printDiskPage(const Storage& st, int64_t floor) {
  storageHeader("tarn disk", st);
  printFreeLine(st, floor);
  storageNotes(st);
  for (const Category& c : st.Categories) printCategory(c, st.Used);
  std::printf("\n");
  printClearRows(st, timestamp::now());
  std::printf("\n");
  hint("tarn", "what coding agents and developer tools are holding");
  hint("tarn ui", "all of it in the dashboard");
  std::printf("\n");
  std::fflush(stdout);
}

void cmdDisk(const flagSet& flags) {
  const Config cfg = loadConfig();
  const Storage st = liveStorageScan(cfg, storageOptionsFromEnv());
  if (flags.has("json")) {
    printJSON(st);
    return;
  }
  // The configured floor is in GB and is converted to bytes for the free-space line.
  printDiskPage(st, floorBytes(cfg.FloorGB));
}

}  // namespace tarn
