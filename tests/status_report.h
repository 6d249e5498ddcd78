#pragma once

// The report as `tarn status --json` prints it, read back into our records.

#include <gtest/gtest.h>

#include "core/json_read.h"
#include "core/report.h"
#include "harness.h"

namespace tarn::testing {

inline Report statusReport(const FixtureHome& fx) {
  RunResult run = fx.run({"status", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  Report r;
  errorOr<jsonValue> doc = parseJSON(run.out);
  EXPECT_TRUE(doc.ok()) << run.out;
  if (doc.ok()) {
    EXPECT_TRUE(readValue(*doc, r));
  }
  return r;
}

}  // namespace tarn::testing
