#pragma once

#include <cstdio>

#include "core/report.h"

namespace tarn {

// The terminal screens of the report commands, written to `out`.
void printStatus(std::FILE* out, const Report& r);
void printPlan(std::FILE* out, const Report& r);
void printWorktrees(std::FILE* out, const Report& r);

}  // namespace tarn
