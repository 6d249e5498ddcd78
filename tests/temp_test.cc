// Temp folders as a scan reports them.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "status_report.h"

namespace tarn::testing {
namespace {

// Builds three candidates under two temp roots: an old Go build folder in the fixture's temp, a
// fresh one beside it, and an equally old test folder in the system temp that a process works in;
// plus a scratchpad folder named with the user's id.
TEST(TempFolders, LeftoversScratchpadsAndAFolderInUse) {
  FixtureHome fx;
  const std::string system = fx.path("system-tmp");
  fx.env["TARN_SYSTEM_TMP"] = system;
  const double hour = 3600;
  const std::string old = fx.tmp() + "/go-build4242";
  writeFile(old + "/b001/_pkg_.a", std::string(20000, 'o'));
  // Ages the file, its folder and the top folder alike, so the whole tree reads as ten hours old;
  // the fresh build folder is never aged.
  for (const std::string& p : {old + "/b001/_pkg_.a", old + "/b001", old}) ageBy(p, 10 * hour);
  const std::string busy = system + "/TestServe12345678";
  writeFile(busy + "/log", "x");
  ageBy(busy + "/log", 10 * hour);
  ageBy(busy, 10 * hour);
  const std::string fresh = fx.tmp() + "/go-build77";
  writeFile(fresh + "/f", "x");
  const std::string scratch = system + "/claude-" + std::to_string(::getuid());
  writeFile(scratch + "/notes.md", std::string(9000, 's'));
  ProcessIn test(busy);

  Report r = statusReport(fx);
  const Source* leftovers = findSource(r, "temp-leftovers");
  ASSERT_NE(leftovers, nullptr);
  // Only the one old file's allocated size counts, so neither the fresh folder nor the folder in
  // use adds to it.
  EXPECT_EQ(leftovers->Bytes, allocated(old + "/b001/_pkg_.a"));
  EXPECT_EQ(leftovers->Path, fx.tmp());
  const Item* it = findItem(r, "temp-leftovers");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "1 temp folders from killed Go builds and tests");
  EXPECT_TRUE(it->Auto);
  EXPECT_EQ(it->Cmd, "delete them");
  const Source* pads = findSource(r, "claude-scratch");
  ASSERT_NE(pads, nullptr);
  EXPECT_EQ(pads->Path, scratch);
  EXPECT_EQ(pads->Bytes, allocated(scratch + "/notes.md"));
  const Agent* claude = findAgent(r, "claude");
  ASSERT_NE(claude, nullptr);
  ASSERT_EQ(claude->Parts.size(), 1u);
  EXPECT_EQ(claude->Parts[0].Label, "Scratchpads in /tmp");
  for (const Item& i : r.Plan) EXPECT_NE(i.ID, "temp-TestServe12345678");
}

}  // namespace
}  // namespace tarn::testing
