/*
 * Turns reclaim-scan progress into live display frames and runs the scan with that display.
 * scanFrame names the first unfinished step, with a common leading word lowered. It shows done of
 * all steps and, once there are any, the bytes found so far. liveScan hands scanFrame to
 * runWithLiveDisplay, and scan runs it with the context's settings, then writes the report.
 */
#include "cli/live_scan.h"

#include <cstdio>

#include "base/term.h"
#include "core/scanner.h"
#include "core/report_file.h"

namespace tarn {

std::string stepPhrase(std::string_view label) {
  static constexpr std::string_view kCommonWords[] = {"Package",   "Temp",     "Other", "Agent",
                                                      "Identical", "Finishing"};
  std::string phrase(label);
  for (std::string_view word : kCommonWords) {
    // A prefix match is enough, so "Packages" also matches "Package". An empty label matches no
    // word, so phrase[0] is only read when it exists.
    if (label.substr(0, word.size()) == word) {
      // Plain ASCII arithmetic, which relies on every listed word starting with an ASCII capital.
      phrase[0] = static_cast<char>(phrase[0] - 'A' + 'a');
      break;
    }
  }
  return phrase;
}

liveFrame scanFrame(const std::vector<std::string>& steps, const std::vector<std::string>& done,
                    int64_t found) {
  liveFrame frame;
  frame.phrase = "Measuring " + stepPhrase(currentStep(steps, done, "Finishing up"));
  frame.done = static_cast<int>(done.size());
  frame.steps = static_cast<int>(steps.size());
  char count[48];
  // Two ints with " of " fit well within 48 bytes, and snprintf truncates instead of overflowing.
  std::snprintf(count, sizeof count, "%d of %d", frame.done, frame.steps);
  frame.counter = muted(count);
  // The size itself is left unpainted between the muted pieces. With nothing found, the suffix is
  // left off.
  if (found > 0) frame.counter += muted("  ·  ") + fmtGB(found) + muted(" found so far");
  return frame;
}

int64_t foundBytes(const ScanProgress& progress) {
  int64_t found = 0;
  for (const Source& s : progress.Sources) found += s.Bytes;
  return found;
}

liveFrame scanFrame(const ScanProgress& progress) {
  return scanFrame(progress.Steps, progress.Done, foundBytes(progress));
}

Report liveScan(const Config& cfg, const scanOptions& opts) {
  return runWithLiveDisplay<ScanProgress>(
      [&](const progressListener& listener) { return BuildReportProgress(cfg, opts, listener); },
      [](const ScanProgress& p) { return scanFrame(p); });
}

Report scan(const runContext& ctx) {
  Report r = liveScan(ctx.config.current(), scanOptionsOf(ctx.env));
  (void)stateWriteReport(r);
  return r;
}

}  // namespace tarn
