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

// Runs `scan` with a listener that writes a progress line to `fd` whenever
// the count of finished steps changes, then writes the report to
// report.json and the report line to `fd`. Each line is one write; write
// errors (a reader that went away) are ignored and the scan runs on.
void streamScan(int fd, const std::function<Report(const progressListener&)>& scan);

// The stream of a full scan with the saved configuration, on standard
// output.
void streamStatus();

}  // namespace tarn
