// Identical dependency files across agent worktrees, through the built tarn
// and its real worktree step: plan --json offers them on a volume that can
// clone, free replaces them with a detail line in the ledger, and the next
// plan has nothing more to offer.

#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git_fixture.h"
#include "harness.h"
#include "ledger_lines.h"
#include "platform/fs.h"

namespace tarn::testing {
namespace {

constexpr double kTwoHours = 2 * 3600;

// The plan items by id.
std::map<std::string, nlohmann::json> planItems(const FixtureHome& fx) {
  RunResult r = fx.run({"plan", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, nlohmann::json> items;
  const nlohmann::json plan = nlohmann::json::parse(r.out);
  if (plan.is_array()) {
    for (const nlohmann::json& it : plan) items[it["id"]] = it;
  }
  return items;
}

// A repository under `root` with two agent worktrees, all three holding
// the same ignored dependency file, untouched for two hours.
void makeScene(FixtureHome& fx, const std::string& root) {
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  writeFile(fx.configDir() + "/config.json", "{\"repo_roots\": [\"" + root + "\"]}\n");
  makeRepo(root + "/app");
  addWorktree(root + "/app", root + "/app-a", "agent-a");
  addWorktree(root + "/app", root + "/app-b", "agent-b");
  std::string data(20'000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + i / 97);
  for (const char* tree : {"app", "app-a", "app-b"}) {
    writeFile(root + "/" + tree + "/node_modules/pkg/index.js", data);
    ageTree(root + "/" + tree + "/node_modules", kTwoHours);
  }
}

class ShareIdentical : public ReflinkSuite {};

TEST_F(ShareIdentical, OfferedFreedAndNotOfferedAgain) {
  FixtureHome fx;
  const std::string root = at("src");
  makeScene(fx, root);

  auto items = planItems(fx);
  ASSERT_EQ(items.count("share-identical"), 1u);
  const nlohmann::json& it = items["share-identical"];
  EXPECT_EQ(it["title"], "2 identical files across agent worktrees");
  EXPECT_EQ(it["kind"], "share");
  EXPECT_EQ(it["auto"], true);
  EXPECT_EQ(it["cmd"], "replace each duplicate with an APFS clone (clonefile)");
  const int64_t bytes = it["bytes"].get<int64_t>();
  EXPECT_GE(bytes, 2 * 20'000);

  const std::string copy = root + "/app-a/node_modules/pkg/index.js";
  const std::string content = readFile(copy);
  struct stat before;
  ASSERT_EQ(::lstat(copy.c_str(), &before), 0);
  RunResult r = fx.run({"free", "--only", "share-identical", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat after;
  ASSERT_EQ(::lstat(copy.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(readFile(copy) == content);
  int64_t priv = -1;
  EXPECT_EQ(platform::privateSizeAt(AT_FDCWD, copy.c_str(), &priv), 0);
  EXPECT_EQ(priv, 0);  // every block shared with the repository's copy

  // The run's own line, then the freeing line of the item.
  const auto lines = ledgerLines(fx);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], "share-identical-detail");
  EXPECT_EQ(lines[0]["replaced"], 2);
  EXPECT_EQ(lines[0]["skipped"], 0);
  EXPECT_EQ(lines[0]["bytes"], bytes);
  EXPECT_EQ(lines[1]["id"], "share-identical");
  EXPECT_EQ(lines[1]["err"], "");

  EXPECT_EQ(planItems(fx).count("share-identical"), 0u);
}

TEST(ShareIdenticalElsewhere, NotOfferedOnAVolumeThatCannotClone) {
  FixtureHome fx;
  makeScene(fx, fx.path("src"));
  if (platform::canClone(fx.path("src"))) GTEST_SKIP() << "the temp folder's volume can clone";
  EXPECT_EQ(planItems(fx).count("share-identical"), 0u);
  // The worktrees themselves were seen.
  EXPECT_EQ(nlohmann::json::parse(fx.run({"wt", "--json"}).out).size(), 2u);
}

}  // namespace
}  // namespace tarn::testing
