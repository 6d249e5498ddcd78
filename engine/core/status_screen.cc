/*
 * Prints the text status screen: the report header, an amber warning when the report lists local
 * snapshots, the sources that hold space, and who filled it. Then comes the amount that can be
 * freed without asking and a few command hints. Every row is laid out by row() at a fixed width,
 * and the caps below keep the screen short however many sources or parts the report holds.
 */
#include <cstdio>
#include <string>

#include "core/report_header.h"
#include "core/screens.h"
#include "core/term.h"

namespace tarn {
namespace {

constexpr int kRowWidth = 74;
constexpr int kPartRowWidth = 72;  // behind the wider margin of agent parts
constexpr int kMostSourceRows = 12;
// 100 MB in decimal bytes; smaller sources go into the summed row.
constexpr int64_t kSmallestSourceRow = 100'000'000;
constexpr size_t kMostPartsShown = 3;

void printSnapshotWarning(size_t snapshots) {
  const std::string text = "Time Machine is holding space in " +
                           plural(static_cast<int64_t>(snapshots), "local snapshot", "local snapshots") +
                           ": files deleted since then keep their space until they expire, usually within a "
                           "day. tarn free --only snapshots releases it now.";
  // The text wraps at the row width, and each line is indented two spaces.
  for (const std::string& line : wrap(text, kRowWidth)) std::printf("  %s\n", amber(line).c_str());
  std::puts("");
}

// Big sources get a row each, up to a dozen; everything else is summed in
// one row so the screen stays short whatever the machine holds.
void printSources(const Report& r) {
  std::printf("  %s\n", row(bold("What agents and tools are holding"), muted("frees"), kRowWidth).c_str());
  int rows = 0;
  int64_t rest = 0;
  for (const Source& s : r.Sources) {
    // Rows follow the report's order, so a source above 100 MB still goes into the sum once twelve
    // rows have been shown; a 50 MB source always does.
    if (s.Bytes < kSmallestSourceRow || rows >= kMostSourceRows) {
      rest += s.Bytes;
      continue;
    }
    std::string size = fmtGB(s.Bytes);
    // What the place appears to take comes first; the size that counts last.
    if (s.Shown > 0) size = muted("shows " + fmtGB(s.Shown) + "  ") + size;
    std::printf("  %s\n", row(soft(visible(s.Label)), size, kRowWidth).c_str());
    rows++;
  }
  // The summary row appears only when something was summed and that sum is above zero.
  if (rest > 0) {
    std::printf("  %s\n", row(muted("Everything else Tarn tracks"), muted(fmtGB(rest)), kRowWidth).c_str());
  }
}

void printAgents(const Report& r) {
  if (r.Agents.empty()) return;
  std::puts("");
  std::printf("  %s\n", bold("Who filled it").c_str());
  for (const Agent& a : r.Agents) {
    std::string name = soft(visible(a.Name));
    if (a.Live) name += "  " + accent("running");
    std::printf("  %s\n", row(name, fmtGB(a.Bytes), kRowWidth).c_str());
    // At most three parts are shown per agent, and the parts left out are not summed anywhere.
    for (size_t i = 0; i < a.Parts.size() && i < kMostPartsShown; i++) {
      const Part& p = a.Parts[i];
      std::printf("    %s\n", row(muted(visible(p.Label)), muted(fmtGB(p.Bytes)), kPartRowWidth).c_str());
    }
  }
}

}  // namespace

void printStatus(const Report& r) {
  printHeader(r);
  if (!r.Snapshots.empty()) printSnapshotWarning(r.Snapshots.size());
  printSources(r);
  printAgents(r);
  std::puts("");
  // When nothing can be freed automatically, a zero or negative AutoBytes prints the second
  // message instead of a size.
  if (const int64_t now = r.AutoBytes(); now > 0) {
    std::printf("  Tarn can free %s now without losing any work.\n", bold(fmtGB(now)).c_str());
  } else {
    std::puts("  Nothing to free right now without asking you.");
  }
  std::puts("");
  hint("tarn plan", "see every step and why");
  hint("tarn free", "free it");
  hint("tarn ui", "open the dashboard");
  std::puts("");
}

}  // namespace tarn
