#pragma once

// A scan step that could not finish, as both scans record it: what the step
// measured may be missing, and the result says so instead of looking empty.

#include <string>

#include "base/json.h"
#include "base/json_read.h"

namespace tarn {

// The messages of all the step's failures, "; " between them.
struct StepFailure {
  std::string Step;
  std::string Err;
};

void writeJSON(jsonWriter& w, const StepFailure& v);
bool readValue(const jsonValue& v, StepFailure& out);

}  // namespace tarn
