// Xcode's DerivedData as a scan reports it. (Homebrew runs only from its
// fixed system paths, so its item is covered by the engine's own tests.)

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "status_report.h"

namespace tarn::testing {
namespace {

TEST(Xcode, OldDerivedDataFolders) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  const std::string dd = fx.path("Library/Developer/Xcode/DerivedData");
  for (const auto& [name, days] : {std::pair{"App-old", 20}, std::pair{"Lib-old", 30}, std::pair{"App-new", 2}}) {
    writeFile(dd + "/" + name + "/Build/out.o", std::string(4000, 'x'));
    ageBy(dd + "/" + name + "/Build/out.o", days * 86400.0);
  }
  Report r = statusReport(fx);
  const Source* s = findSource(r, "xcode-derived");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Path, dd);
  const Item* it = findItem(r, "xcode-derived-old");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "2 Xcode build folders unused for 14 days");
  EXPECT_EQ(it->Cmd, "delete them in ~/Library/Developer/Xcode/DerivedData");
  EXPECT_EQ(findItem(r, "brew-cleanup"), nullptr);
}

}  // namespace
}  // namespace tarn::testing
