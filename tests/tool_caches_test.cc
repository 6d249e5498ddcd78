// Tool caches and old browser builds as a scan reports them.

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "status_report.h"

namespace tarn::testing {
namespace {

TEST(ToolCaches, MovedCachesAndOldBrowserBuilds) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  // CARGO_HOME points away from ~/.cargo, and both places hold a crate; the cargo source must
  // report the registry under CARGO_HOME.
  fx.env["CARGO_HOME"] = fx.path("cargo-elsewhere");
  writeFile(fx.path("cargo-elsewhere/registry/cache/crate.crate"), std::string(5000, 'c'));
  writeFile(fx.path(".cargo/registry/cache/other.crate"), std::string(5000, 'c'));
  const std::string puppeteer = fx.path(".cache/puppeteer/chrome");
  // Two builds, one aged 300 and one 100; the title expects exactly one of them to count as old.
  for (const auto& [name, age] : {std::pair{"linux-119.0.6045.105", 300}, std::pair{"linux-120.0.6099.109", 100}}) {
    writeFile(puppeteer + "/" + name + "/chrome-linux64/chrome", std::string(8000, 'b'));
    ageBy(puppeteer + "/" + name, age);
  }

  Report r = statusReport(fx);
  const Source* cargo = findSource(r, "cargo");
  ASSERT_NE(cargo, nullptr);
  EXPECT_EQ(cargo->Label, "Cargo registry");
  EXPECT_EQ(cargo->Path, fx.path("cargo-elsewhere/registry"));
  EXPECT_EQ(cargo->Kind, "redownload");
  // The puppeteer folder is also reported as a source of its own, apart from the item for its old
  // builds.
  ASSERT_NE(findSource(r, "puppeteer"), nullptr);
  const Item* old = findItem(r, "puppeteer-old");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Title, "1 old Puppeteer browser downloads");
  EXPECT_EQ(old->Cmd, "delete old builds in ~/.cache/puppeteer");
  EXPECT_EQ(old->Kind, "redownload");
  EXPECT_TRUE(old->Auto);
  // Bytes is only required to be positive, not a set size.
  EXPECT_GT(old->Bytes, 0);
}

}  // namespace
}  // namespace tarn::testing
