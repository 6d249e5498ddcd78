/*
 * Writes and reads a StepFailure as JSON from one shared field list, so both directions use the
 * same names, "step" and "err".
 */
#include "runtime/step_failure.h"

#include "base/json_fields.h"

namespace tarn {

constexpr auto stepFailureFields = [](auto& r, auto&& field) {
  field("step", r.Step);
  field("err", r.Err);
};
void writeJSON(jsonWriter& w, const StepFailure& v) { writeFields(w, v, stepFailureFields); }
bool readValue(const jsonValue& v, StepFailure& o) { return readFields(v, o, stepFailureFields); }

}  // namespace tarn
