/*
 * Renders the status screen to a stdio stream in a fixed order: the report header, a Time Machine
 * warning when snapshots exist, the sources list, the agents list, the amount Tarn can free on its
 * own, and three command hints. printStatus is the only entry point, and each helper reads one
 * part of the Report. Every row is drawn to kScreenWidth cells behind a two-space indent, so the
 * size columns line up from section to section.
 */
#include <cstdio>
#include <string>

#include "base/term.h"
#include "cli/report_header.h"
#include "cli/screens.h"

namespace tarn {
namespace {

// Part rows are printed behind four spaces instead of two, so taking two cells off keeps their
// sizes flush with the rows above.
constexpr int kPartRowWidth = kScreenWidth - 2;  // behind the wider margin of agent parts
constexpr int kMostSourceRows = 12;
// Sources below this many bytes never get their own row. In the tests, 99,999,999 bytes and
// 5,000,000 bytes both fold into a 105 MB "everything else" row.
constexpr int64_t kSmallestSourceRow = 100'000'000;
// Parts past the third are neither printed nor summed anywhere on the screen.
constexpr size_t kMostPartsShown = 3;

void printSnapshotWarning(std::FILE* out, size_t snapshots) {
  const std::string text = "Time Machine is holding space in " +
                           plural(static_cast<int64_t>(snapshots), "local snapshot", "local snapshots") +
                           ": files deleted since then keep their space until they expire, usually within a "
                           "day. tarn free --only snapshots releases it now.";
  // Wrapping runs on the plain text and colour is added line by line afterwards, so the escape
  // codes never count toward the width.
  for (const std::string& line : wrap(text, kScreenWidth)) std::fprintf(out, "  %s\n", amber(line).c_str());
  std::fputs("\n", out);
}

// Big sources get a row each, up to a dozen; everything else is summed in
// one row so the screen stays short whatever the machine holds.
void printSources(std::FILE* out, const Report& r) {
  std::fprintf(out, "  %s\n", row(bold("What agents and tools are holding"), muted("frees"), kScreenWidth).c_str());
  int rows = 0;
  int64_t rest = 0;
  for (const Source& s : r.Sources) {
    // Sources are taken in the order the Report holds them, with no sorting here. Only printed
    // rows count toward the cap, so a small source early in the list does not use up one of the
    // twelve slots.
    if (s.Bytes < kSmallestSourceRow || rows >= kMostSourceRows) {
      rest += s.Bytes;
      continue;
    }
    std::string size = fmtGB(s.Bytes);
    // What the place appears to take comes first; the size that counts last.
    if (s.Shown > 0) size = muted("shows " + fmtGB(s.Shown) + "  ") + size;
    std::fprintf(out, "  %s\n", row(soft(visible(s.Label)), size, kScreenWidth).c_str());
    rows++;
  }
  // When nothing is left over, no catch-all row is printed. A list of zero-byte sources leaves
  // only the heading.
  if (rest > 0) {
    std::fprintf(out, "  %s\n", row(muted("Everything else Tarn tracks"), muted(fmtGB(rest)), kScreenWidth).c_str());
  }
}

void printAgents(std::FILE* out, const Report& r) {
  // With no agents, the whole section and its leading blank line are left out.
  if (r.Agents.empty()) return;
  std::fputs("\n", out);
  std::fprintf(out, "  %s\n", bold("Who filled it").c_str());
  for (const Agent& a : r.Agents) {
    std::string name = soft(visible(a.Name));
    // Live agents get a "running" tag after the name, inside the left column, so the size stays
    // right-aligned.
    if (a.Live) name += "  " + accent("running");
    std::fprintf(out, "  %s\n", row(name, fmtGB(a.Bytes), kScreenWidth).c_str());
    for (size_t i = 0; i < a.Parts.size() && i < kMostPartsShown; i++) {
      const Part& p = a.Parts[i];
      std::fprintf(out, "    %s\n", row(muted(visible(p.Label)), muted(fmtGB(p.Bytes)), kPartRowWidth).c_str());
    }
  }
}

}  // namespace

void printStatus(std::FILE* out, const Report& r) {
  printHeader(out, r);
  if (!r.Snapshots.empty()) printSnapshotWarning(out, r.Snapshots.size());
  printSources(out, r);
  printAgents(out, r);
  std::fputs("\n", out);
  // A result of zero or below chooses the "nothing to free" wording.
  if (const int64_t now = r.AutoBytes(); now > 0) {
    std::fprintf(out, "  Tarn can free %s now without losing any work.\n", bold(fmtGB(now)).c_str());
  } else {
    std::fputs("  Nothing to free right now without asking you.\n", out);
  }
  std::fputs("\n", out);
  hint(out, "tarn plan", "see every step and why");
  hint(out, "tarn free", "free it");
  hint(out, "tarn ui", "open the dashboard");
  std::fputs("\n", out);
}

}  // namespace tarn
