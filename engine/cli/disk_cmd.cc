/*
 * Implements the `disk` command: one live scan, printed either as the whole Storage in JSON or as
 * a page. The page shows free space against the floor, a proportional bar per category, and "What
 * you can clear". That section adds up stale large files, installers, stale apps, leftovers,
 * rebuildable system items and the Trash folders, and each row names the command that lists its
 * items. kNotOpened is the one age used for both files and apps.
 */
#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/paths.h"
#include "base/term.h"
#include "cli/report_header.h"
#include "cli/storage_term.h"
#include "storage/trash_folders.h"

namespace tarn {

namespace {

// The bar's total width in cells, filled and unfilled together; category labels are padded to
// kLabelWidth.
constexpr int kBarCells = 34;
constexpr int kLabelWidth = 24;
// 180 days. The "6 months" row text and the "--unused 180d" hint depend on this value, so change
// them together.
constexpr auto kNotOpened = std::chrono::hours(180 * 24);

void printFreeLine(std::FILE* out, const Storage& st, int64_t floor) {
  std::fprintf(out, "  %s free of %s   %s   %s\n", bold(fmtGB(st.Free)).c_str(), fmtGB(st.Capacity).c_str(),
              muted("·").c_str(), floorPhrase(st.Free, floor).c_str());
  if (st.Purgeable > 0) {
    std::fprintf(out, "  %s\n", muted("plus " + fmtGB(st.Purgeable) + " macOS frees on its own when it needs room").c_str());
  }
  std::fprintf(out, "\n");
}

// The cell is a string because the bar glyphs are multi-byte UTF-8.
std::string repeat(std::string_view cell, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out.append(cell);
  return out;
}

// Filled cells are floor(Bytes / used × 34), capped at 34. For 10 GB of 100 GB used, that is 3.4,
// so 3 cells are filled and 31 are dim.
void printCategory(std::FILE* out, const Category& c, int64_t used) {
  int cells = 0;
  if (used > 0) {
    const double share = static_cast<double>(c.Bytes) / static_cast<double>(used) * kBarCells;
    if (share >= kBarCells) {
      cells = kBarCells;
    } else if (share > 0) {
      cells = static_cast<int>(share);
    }
  }
  // Any category with bytes gets at least one cell, including when used is 0. For example, 100 MB
  // of 500 GB gives 0.0068, which rounds up to 1.
  if (c.Bytes > 0 && cells == 0) cells = 1;
  const std::string bar = accent(repeat("━", cells)) + muted(repeat("─", kBarCells - cells));
  const std::string label = soft(padRight(trunc(c.Label, kLabelWidth), kLabelWidth));
  std::fprintf(out, "  %s %s  %9s\n", label.c_str(), bar.c_str(), fmtGB(c.Bytes).c_str());
}

// The "What you can clear" rows; tells whether any was printed.
class clearList {
 public:
  explicit clearList(std::FILE* out) : out_(out) {}
  // An empty command prints no "see" line, as with the Trash row. Any call marks the list printed.
  void row(std::string_view label, const std::string& amount, std::string_view command) {
    printed_ = true;
    // Qualified because the member named row hides the free function.
    std::fprintf(out_, "  %s\n", tarn::row(soft(label), amount, kScreenWidth).c_str());
    if (!command.empty()) std::fprintf(out_, "    %s%s\n", muted("see ").c_str(), accent(command).c_str());
  }
  bool printed() const { return printed_; }

 private:
  std::FILE* out_;
  bool printed_ = false;
};

// Strictly more than kNotOpened ago.
bool notOpenedSince(const timestamp& t, const timestamp& now) { return now.since(t) > kNotOpened; }

void printClearRows(std::FILE* out, const Storage& st, const timestamp& now, const std::string& home) {
  std::fprintf(out, "  %s\n", row(bold("What you can clear"), muted("size"), kScreenWidth).c_str());
  clearList rows(out);

  int64_t oldFiles = 0, oldFileBytes = 0;
  for (const LargeFile& f : st.LargeFiles) {
    // Files under Applications are not counted here. Only Private bytes are added, so the shared
    // part of a file is left out.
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
    // System and running apps count toward neither total. Installers count whatever their age,
    // without support bytes. Apps never recorded as opened are not stale here, although `apps
    // --unused` lists them.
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
    // Both rebuild and leftover system items go into one row.
    if (s.Kind == kinds::rebuild || s.Kind == kinds::leftover) rebuildable = addBytes(rebuildable, s.Bytes);
  }
  if (rebuildable > 0) rows.row("Caches, logs and temporary files", fmtGB(rebuildable), "tarn system");

  // ~/.Trash and the freedesktop Trash folders, as one Trash.
  const std::vector<std::string> trashFolders = homeTrashFolders(home);
  int64_t trash = 0;
  for (const Folder& f : st.Folders) {
    // Folders are matched by exact path. Every Trash folder found is added into the single Trash
    // row.
    if (std::find(trashFolders.begin(), trashFolders.end(), f.Path) != trashFolders.end()) {
      trash = addBytes(trash, f.Bytes);
    }
  }
  // No command is given, so this row has no "see" line.
  if (trash > 0) rows.row("In the Trash (empty it in Finder)", fmtGB(trash), "");

  if (!rows.printed()) std::fprintf(out, "  %s\n", muted("Nothing stands out.").c_str());
}

}  // namespace

void printDiskPage(std::FILE* out, const Storage& st, int64_t floor, const std::string& home) {
  storageHeader(out, "tarn disk", st);
  printFreeLine(out, st, floor);
  storageNotes(out, st);
  // Each bar is scaled against used space, not capacity.
  for (const Category& c : st.Categories) printCategory(out, c, st.Used);
  std::fprintf(out, "\n");
  // The clock is read once, so every age check in the section uses the same moment.
  printClearRows(out, st, timestamp::now(), home);
  std::fprintf(out, "\n");
  hint(out, "tarn", "what coding agents and developer tools are holding");
  hint(out, "tarn ui", "all of it in the dashboard");
  std::fprintf(out, "\n");
  std::fflush(out);
}

int cmdDisk(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE*) {
  const Config cfg = ctx.config.current();
  const Storage st = liveStorageScan(cfg, storageOptionsFrom(ctx.env));
  if (flags.has("json")) {
    printJSON(out, st);
  } else {
    printDiskPage(out, st, floorBytes(cfg.FloorGB), storageHomeOf(ctx.env));
  }
  return 0;
}

}  // namespace tarn
