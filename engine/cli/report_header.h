#pragma once

// The six-line header that opens the report screens (status, plan, free):
// the scan's duration, free space against the floor, and a bar of the disk
// with the floor marked. Printed on the stream given; colour follows the
// colour switch.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/report.h"

namespace tarn {

// The floor phrase: "<room> of room before your floor" with the room in
// accent, or "<excess> over your floor" with the excess in amber.
std::string floorPhrase(int64_t free, int64_t floor);

// "<free> free   ·   floor <floor>   ·   <room> of room before your floor",
// or "... <excess> over your floor" when free space is below the floor.
// Unindented and painted.
std::string headroomLine(const Report& r);

// `cells` cells of the disk: used space heavy in accent, the rest light and
// muted, and the cell where used space would leave exactly the floor free
// an amber mark (drawn over the used part; absent when it falls outside
// the bar). Empty when the capacity is unknown (0).
std::string bar(const Report& r, int cells);

// An empty line, the "tarn  measured in <took>" row, an empty line, the
// headroom line, the bar of 74 cells and an empty line; then the failed
// steps.
void printHeader(std::FILE* out, const Report& r);

// One amber "! <step> failed, so what it holds may be missing: <error>" line
// (wrapped) per failed step of a scan, then an empty line; nothing when no
// step failed.
void printFailedSteps(std::FILE* out, const std::vector<StepFailure>& failed);

}  // namespace tarn
