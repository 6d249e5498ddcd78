// The plan and worktrees screens: what the report offers, step by step and
// worktree by worktree, in the report's own order.

#include <cstdio>
#include <map>

#include "base/term.h"
#include "cli/report_header.h"
#include "cli/screens.h"
#include "runtime/config.h"
#include "core/worktrees.h"

namespace tarn {

namespace {

// Rows in an item line get 69 cells of a 74-cell screen. With the four spaces, the mark and two
// spaces in front, an item line is 76 cells wide, as the plan test measures.
constexpr int kItemWidth = kScreenWidth - 5;
// The why lines are indented seven spaces, so 67 cells of text keep them within the 74-cell
// screen.
constexpr int kWhyWidth = kScreenWidth - 7;

// A skipped item is muted throughout and shows both its shown and its freed size. Otherwise an
// automatic item gets ✓ and its size. A manual item gets ? and its size when it has bytes, or
// "review" when it has none, as with a 0-byte manual item.
void printItem(std::FILE* out, const Item& it) {
  std::string mark, title, right;
  if (it.Skip) {
    mark = muted("–");
    title = muted(visible(it.Title));
    right = muted("shows " + fmtGB(it.Shown) + ", frees " + fmtGB(it.Bytes));
  } else {
    mark = it.Auto ? accent("✓") : amber("?");
    title = visible(it.Title);
    right = it.Auto || it.Bytes > 0 ? fmtGB(it.Bytes) : muted("review");
  }
  std::fprintf(out, "    %s  %s\n", mark.c_str(), row(title, right, kItemWidth).c_str());
  // An item with an empty Why prints no extra lines, as the "Tiny thing" row in the test shows.
  for (const std::string& line : wrap(visible(it.Why), kWhyWidth)) std::fprintf(out, "       %s\n", muted(line).c_str());
}

// Only finished, unpushed and in-progress are painted. Every other status, including "in use" and
// ones parseStatus does not name, prints in plain text.
std::string paintStatus(const std::string& status) {
  switch (parseStatus(status)) {
    case worktreeStatus::finished:
      return accent(status);
    case worktreeStatus::unpushed:
    case worktreeStatus::inProgress:
      return amber(status);
    default:
      return status;
  }
}

// Owners that agentName does not recognise, including an empty owner, show as "git".
std::string agentColumn(const std::string& owner) {
  const std::string name = agentName(owner);
  return name.empty() ? "git" : name;
}

// One table line: the left columns padded by characters, the size right
// aligned (sizes are ASCII).
std::string worktreeLine(std::string_view repo, std::string_view name, std::string_view agent,
                         std::string_view frees, std::string_view rest) {
  // The size is right-aligned in 9 bytes. Padding by bytes equals padding by cells only because
  // sizes are ASCII.
  char size[32];
  std::snprintf(size, sizeof size, "%9s", std::string(frees).c_str());
  // The 16, 28 and 12 widths must match the trunc widths used for each row in printWorktrees, or
  // the columns drift.
  return padRight(repo, 16) + " " + padRight(name, 28) + " " + padRight(agent, 12) + " " + size + "  " +
         std::string(rest);
}

}  // namespace

// Kinds are walked in kindOrder, and a heading is printed only for a kind that has items. An item
// whose kind is not in kindOrder is never printed. Its bytes can still reach AutoBytes, so the
// footer total may exceed the rows shown.
void printPlan(std::FILE* out, const Report& r) {
  printHeader(out, r);
  for (const std::string& kind : kindOrder) {
    bool heading = false;
    for (const Item& it : r.Plan) {
      if (it.Kind != kind) continue;
      if (!heading) {
        std::fprintf(out, "  %s%s\n", bold(kindTitle(kind)).c_str(), muted(" · " + kindCost(kind)).c_str());
        heading = true;
      }
      printItem(out, it);
    }
    if (heading) std::fprintf(out, "\n");
  }
  // The footer appears only when AutoBytes is positive. In the test, 12.1 GB plus 7.0 GB of
  // unlisted kind gives 19.1 GB, the skipped 100 MB is left out, and 412.3 + 19.1 = 431.4 GB free.
  const int64_t total = r.AutoBytes();
  if (total > 0) {
    std::fprintf(out, "  %s frees %s, to %s free.\n", accent("tarn free").c_str(), bold(fmtGB(total)).c_str(),
                fmtGB(r.Free + total).c_str());
    std::fprintf(out, "  %s frees only what it takes to get back under your floor.\n\n",
                accent("tarn free --floor").c_str());
  }
}

void printWorktrees(std::FILE* out, const Report& r) {
  std::fprintf(out, "\n");
  // With no worktrees, the page names the configuration file, with the home folder shown as ~,
  // instead of printing a table.
  if (r.Worktrees.empty()) {
    std::fprintf(out, "  No linked worktrees found. Repo roots are in %s.\n\n",
                 visible(tilde(configPath(), foldersInUse().home)).c_str());
    return;
  }
  int64_t shown = 0, bytes = 0;
  // Every worktree is counted, whatever its status. Only the six statuses listed below are
  // printed, in that fixed order rather than the map's order.
  std::map<worktreeStatus, int> counts;
  for (const Worktree& wt : r.Worktrees) {
    shown += wt.Shown;
    bytes += wt.Bytes;
    counts[parseStatus(wt.Status)]++;
  }
  std::fprintf(out, "  %s   %s on paper, %s real\n",
              bold(plural(static_cast<int64_t>(r.Worktrees.size()), "worktree", "worktrees")).c_str(),
              fmtGB(shown).c_str(), fmtGB(bytes).c_str());
  std::string countText;
  using enum worktreeStatus;
  // A report whose statuses are all outside these six leaves countText empty and prints a line of
  // indentation only.
  for (const worktreeStatus status : {finished, recent, inProgress, unpushed, inUse, locked}) {
    const auto it = counts.find(status);
    if (it == counts.end()) continue;
    if (!countText.empty()) countText += " · ";
    countText += std::to_string(it->second) + " " + std::string(statusText(status));
  }
  std::fprintf(out, "  %s\n\n", muted(countText).c_str());
  std::fprintf(out, "  %s\n", muted(worktreeLine("REPO", "WORKTREE", "AGENT", "FREES", "STATUS")).c_str());
  for (const Worktree& wt : r.Worktrees) {
    // Repo and worktree names are cut to their column widths. A 17-character repo becomes 15
    // characters plus "…", and a 30-character name becomes 27 plus "…".
    std::fprintf(out, "  %s\n", worktreeLine(trunc(visible(wt.RepoName), 16), trunc(visible(wt.Name), 28), agentColumn(wt.Owner),
                                       fmtGB(wt.Bytes), paintStatus(wt.Status) + " " + muted(visible(wt.Why)))
                              .c_str());
  }
  std::fprintf(out, "\n");
}

}  // namespace tarn
