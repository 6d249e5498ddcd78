#include "runtime/environment.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn {
namespace {

using testing::ScopedEnv;

// An empty value counts as unset, except for the two folder lists, where it
// names no folders; a switch is on for any value but the empty one.
TEST(ReadEnvironment, EmptyCountsAsUnsetExceptForLists) {
  const struct {
    std::optional<std::string> value;  // nullopt: unset
    std::optional<std::string> apps;
    bool noNotify;
    std::string tmp;
  } cases[] = {
      {std::nullopt, std::nullopt, false, "/tmp"},
      {"", "", false, "/tmp"},
      {"/x:/y", "/x:/y", true, "/x:/y"},
      {"0", "0", true, "0"},
  };
  for (const auto& c : cases) {
    ScopedEnv apps("TARN_STORAGE_APPS", c.value);
    ScopedEnv notify("TARN_NO_NOTIFY", c.value);
    ScopedEnv tmp("TARN_SYSTEM_TMP", c.value);
    const environment e = readEnvironment();
    EXPECT_EQ(e.storageApps, c.apps) << c.value.value_or("unset");
    EXPECT_EQ(e.noNotify, c.noNotify) << c.value.value_or("unset");
    EXPECT_EQ(e.systemTmp, c.tmp) << c.value.value_or("unset");
  }
}

TEST(StorageHomeOf, TheStorageHomeWinsOverHome) {
  environment e;
  e.home = "/home/me";
  EXPECT_EQ(storageHomeOf(e), "/home/me");
  e.storageHome = "/fixture";
  EXPECT_EQ(storageHomeOf(e), "/fixture");
}

}  // namespace
}  // namespace tarn
