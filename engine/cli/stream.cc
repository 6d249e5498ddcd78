#include "cli/stream.h"

#include <cstdio>

#include "base/json.h"
#include "cli/live_display.h"
#include "cli/live_scan.h"
#include "runtime/config.h"
#include "runtime/progress_pump.h"
#include "core/report_file.h"
#include "platform/output.h"

namespace tarn {

std::string progressLine(const ScanProgress& p) {
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("done", static_cast<int64_t>(p.Done.size()));
  // Steps that failed so far, only once one has: their results may be
  // missing, which must not read as nothing found.
  w.fieldOmitEmpty("failed", p.Failed);
  w.field("found", foundBytes(p));
  w.field("step", currentStep(p.Steps, p.Done, ""));
  w.field("total", static_cast<int64_t>(p.Steps.size()));
  w.field("type", "progress");
  w.endObject();
  return w.take() + "\n";
}

std::string reportLine(const Report& r) {
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("report", r);
  w.field("type", "report");
  w.endObject();
  return w.take() + "\n";
}

void streamScan(const lineWriter& writeLine, const std::function<Report(const progressListener&)>& scan) {
  // The lines are written on the pump's thread: a reader that stops reading
  // holds up only that thread, never a step.
  progressPump<std::string> lines([&writeLine](const std::string& line) { writeLine(line); });
  // The listener runs under the scanner's lock, one call at a time.
  size_t lastDone = static_cast<size_t>(-1);

  Report r = scan([&](const ScanProgress& p) {
    if (p.Done.size() == lastDone) return;  // a new source, not a new step
    lastDone = p.Done.size();
    lines.offer(progressLine(p), /*keep=*/true);
  });
  if (error lost = lines.close()) {
    // The reader missed a step's line; the report line still comes.
    std::fprintf(stderr, "tarn: a progress line was lost: %s\n", lost.message().c_str());
  }
  (void)stateWriteReport(r);
  writeLine(reportLine(r));
}

void streamStatus(const Config& cfg, const scanOptions& opts) {
  // One write per line, so a reader never sees half a line from us; a
  // failure is remembered for the exit status (SIGPIPE is ignored).
  std::fflush(stdout);
  streamScan([](const std::string& line) { (void)platform::writeStandardOutput(line); },
             [&](const progressListener& listener) { return BuildReportProgress(cfg, opts, listener); });
}

}  // namespace tarn
