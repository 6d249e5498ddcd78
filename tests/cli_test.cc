#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::testing {
namespace {

TEST(Cli, Runs) {
  FixtureHome fx;
  RunResult r = fx.run({"version"});
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tarn::testing
