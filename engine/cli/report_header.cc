#include "cli/report_header.h"

#include <cmath>
#include <cstdio>

#include "base/term.h"

namespace tarn {
namespace {


// The cell a fraction of the disk reaches, truncated toward zero. Values
// far outside the bar are pinned just outside it, where they draw the same
// and convert to int without overflow (a floor far above the capacity).
int cellOf(int64_t part, int64_t capacity, int cells) {
  const double at = std::trunc(static_cast<double>(part) / static_cast<double>(capacity) * cells);
  if (at < -1) return -1;
  if (at > cells) return cells;
  return static_cast<int>(at);
}

}  // namespace

std::string floorPhrase(int64_t free, int64_t floor) {
  const int64_t room = free - floor;
  return room >= 0 ? accent(fmtGB(room)) + " of room before your floor"
                   : amber(fmtGB(floor - free)) + " over your floor";
}

std::string headroomLine(const Report& r) {
  const std::string dot = muted("·");
  return bold(fmtGB(r.Free)) + " free   " + dot + "   floor " + fmtGBTrim(r.Floor) + "   " + dot + "   " +
         floorPhrase(r.Free, r.Floor);
}

std::string bar(const Report& r, int cells) {
  if (r.Capacity <= 0) return "";
  const int used = cellOf(r.Capacity - r.Free, r.Capacity, cells);
  const int mark = cellOf(r.Capacity - r.Floor, r.Capacity, cells);
  std::string out;
  for (int i = 0; i < cells; i++) {
    if (i == mark) {
      out += amber("┃");
    } else if (i < used) {
      out += accent("━");
    } else {
      out += muted("─");
    }
  }
  return out;
}

void printHeader(std::FILE* out, const Report& r) {
  std::fputs("\n", out);
  std::fprintf(out, "  %s\n", row(bold("tarn"), muted("measured in " + r.Took), kScreenWidth).c_str());
  std::fputs("\n", out);
  std::fprintf(out, "  %s\n", headroomLine(r).c_str());
  std::fprintf(out, "  %s\n", bar(r, kScreenWidth).c_str());
  std::fputs("\n", out);
  printFailedSteps(out, r.Failed);
}

void printFailedSteps(std::FILE* out, const std::vector<StepFailure>& failed) {
  if (failed.empty()) return;
  for (const StepFailure& f : failed) {
    const std::string text = "! " + f.Step + " failed, so what it holds may be missing: " + f.Err;
    for (const std::string& line : wrap(visible(text), kScreenWidth)) std::fprintf(out, "  %s\n", amber(line).c_str());
  }
  std::fputs("\n", out);
}

}  // namespace tarn
