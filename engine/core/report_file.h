#pragma once

// report.json in the state folder: the last finished reclaim scan, written
// by whoever ran it and read by everything that shows it without scanning.

#include <memory>
#include <optional>

#include "base/error.h"
#include "base/timestamp.h"
#include "core/report.h"

namespace tarn {

error stateWriteReport(const Report& r);

// The last report when it is readable, stamped, and at most maxAge old (a
// report from the future counts as fresh). Its items have no actions.
std::optional<Report> stateReadReport(duration maxAge);

// stateReadReport without a copy, for callers that read it again and again:
// the report stays in memory while report.json is unchanged.
std::shared_ptr<const Report> stateRecentReport(duration maxAge);

}  // namespace tarn
