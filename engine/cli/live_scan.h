#pragma once

// What the reclaim scan shows in the live display: the step being measured
// on line 1, finished steps and the bytes found so far on line 2.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/live_display.h"
#include "runtime/config.h"
#include "core/report.h"
#include "core/scan_options.h"
#include "runtime/run_context.h"

namespace tarn {

// The phrase after "Measuring " for a step label: labels that start with a
// common word ("Package", "Temp", "Other", "Agent", "Identical",
// "Finishing") get a lower-case first letter; names keep their capitals.
std::string stepPhrase(std::string_view label);

// The frame for a scan with these step labels, the labels finished so far
// and `found` bytes in the sources found so far. When every step is done,
// line 1 reads "Measuring finishing up".
liveFrame scanFrame(const std::vector<std::string>& steps, const std::vector<std::string>& done,
                    int64_t found);
// The bytes found so far: the sum of Bytes (not Shown) over the sources.
int64_t foundBytes(const ScanProgress& progress);
// The same for a progress record, with foundBytes as `found`.
liveFrame scanFrame(const ScanProgress& progress);

// The reclaim scan with the live display on standard error when that is a
// terminal (nothing drawn otherwise).
Report liveScan(const Config& cfg, const scanOptions& opts);

// The scan of the terminal commands: liveScan with the context's settings
// and scan options, writes report.json (a failed write changes nothing) and returns
// the report.
Report scan(const runContext& ctx);

}  // namespace tarn
