#pragma once

// `status --json --progress`, the stream the menu-bar app reads through a
// pipe: one compact JSON line each time another scan step finishes (the
// first before any step starts), then one line carrying the whole report.

#include <functional>
#include <string>

#include "core/report.h"
#include "core/scanner.h"

namespace tarn {

// {"done":N,"found":BYTES,"step":"...","total":N,"type":"progress"} and a
// newline: finished steps, Bytes of the sources found so far, the first
// step in table order not yet finished ("" when all are) and the number of
// steps.
std::string progressLine(const ScanProgress& p);
// {"report":{...},"type":"report"} and a newline; lists null when empty.
std::string reportLine(const Report& r);

// Writes one whole line, in one write where the system allows.
using lineWriter = std::function<void(const std::string&)>;

// Runs `scan` with a listener that writes a progress line whenever the
// count of finished steps changes, then writes the report to report.json
// and the report line, last. The lines are written on a thread of their
// own, in order, so a reader that stops reading never holds a step. A
// failed write (a reader that went away) only loses that line; the scan
// runs on.
void streamScan(const lineWriter& writeLine, const std::function<Report(const progressListener&)>& scan);

// The stream of a full scan with the saved configuration, on standard
// output.
void streamStatus(const Config& cfg, const scanOptions& opts);

}  // namespace tarn
