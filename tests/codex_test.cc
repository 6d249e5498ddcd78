// Codex data as a scan reports it.

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "status_report.h"

namespace tarn::testing {
namespace {

// The fixture's ~/.codex is a symlink to a real folder elsewhere, and the scan must still report
// the log database, the old builds and the sessions found through that link.
TEST(Codex, LinkedFolderWithItsReleases) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  const std::string real = fx.path("data/codex");
  writeFile(real + "/sessions/2025/03/01/rollout.jsonl", std::string(3000, 's'));
  writeFile(real + "/logs_2.sqlite", std::string(4096, 'l'));
  const std::string releases = real + "/packages/standalone/releases";
  // Ages of 300, 200 and 100 seconds make 0.42.0 the newest release. With 0.40.0 linked as
  // current, the test expects one old build, so 0.41.0 is the one counted.
  for (const auto& [name, age] : {std::pair{"0.40.0", 300}, std::pair{"0.41.0", 200}, std::pair{"0.42.0", 100}}) {
    writeFile(releases + "/" + name + "/codex", std::string(6000, 'b'));
    ageBy(releases + "/" + name, age);
  }
  ASSERT_EQ(::symlink((releases + "/0.40.0").c_str(), (real + "/packages/standalone/current").c_str()), 0);
  // The home entry is only a link, so the assertions below hold only if the scan resolves it to
  // the real folder.
  ASSERT_EQ(::symlink(real.c_str(), fx.path(".codex").c_str()), 0);

  Report r = statusReport(fx);
  // The lookup key and the shown label differ in case, so both are checked separately.
  const Source* logs = findSource(r, "codex-Log database");
  ASSERT_NE(logs, nullptr);
  EXPECT_EQ(logs->Label, "Codex log database");
  EXPECT_EQ(logs->Owner, "codex");
  const Item* old = findItem(r, "codex-old-builds");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Title, "1 old Codex app builds");
  EXPECT_EQ(old->Cmd, "delete old releases in ~/.codex/packages");
  const Agent* codex = findAgent(r, "codex");
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->Name, "Codex");
  EXPECT_EQ(codex->Sub, "Sessions, app builds and history");
  EXPECT_EQ(codex->Parts.size(), 3u);  // builds, log database, sessions
}

}  // namespace
}  // namespace tarn::testing
