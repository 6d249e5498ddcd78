#pragma once

#include "core/report.h"

namespace tarn {

// The terminal screens of the report commands, on standard output.
void printStatus(const Report& r);
void printPlan(const Report& r);
void printWorktrees(const Report& r);

}  // namespace tarn
