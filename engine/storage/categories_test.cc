/*
 * Checks the category table and the two rules declared in categories.h: categoryOf must give each
 * place below a home folder the category of the first rule that matches, and skipDir must leave
 * out certain folders depending on Full Disk Access. Each case is a slash-joined path that is
 * split into components before the call.
 */
#include "storage/categories.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// Splits at each slash into views of the input: "" gives no components, "a/b" gives {"a", "b"},
// and a trailing slash adds nothing. The views point into the string literals of the cases, so
// they stay valid for the call.
std::vector<std::string_view> split(std::string_view rel) {
  std::vector<std::string_view> out;
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    out.push_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

TEST(Categories, TableInDisplayOrder) {
  ASSERT_EQ(categoryDefs.size(), 8u);
  const char* ids[] = {"apps", "documents", "media", "mail", "icloud", "developer", "system", "other"};
  for (int i = 0; i < kCategoryCount; i++) {
    EXPECT_EQ(categoryDefs[i].id, ids[i]);
  }
  // Only the last category is checked for an empty tab.
  EXPECT_EQ(categoryDefs[kCatOther].tab, "");
}

TEST(Categories, FirstMatchingRuleWins) {
  // The roots are full paths under the home "/h". So "work" matches, but "work2" does not, because
  // a root is compared as a whole name. "/h/Documents" shows that an earlier rule beats the repo
  // roots.
  const std::set<std::string, std::less<>> repoRoots = {"/h/work", "/h/Documents"};
  const std::pair<const char*, const char*> cases[] = {
      {"", "other"},
      {"Movies", "media"},
      {"Pictures/x", "media"},
      {"Desktop", "documents"},
      {"Documents", "documents"},  // its rule comes before repo_roots
      {"Sites", "documents"},
      {"Applications", "apps"},
      {"Library", "system"},
      {"Library/Mail", "mail"},
      {"Library/Messages/x", "mail"},
      {"Library/CloudStorage", "icloud"},
      {"Library/Mobile Documents", "icloud"},
      {"Library/Developer", "developer"},
      {"Library/Caches/go-build", "developer"},
      {"Library/Caches/com.apple.Safari", "system"},
      {"Library/Caches", "system"},
      {"Library/Caches/pip", "developer"},
      {"Library/Containers/com.apple.mail", "mail"},
      {"Library/Containers/com.docker.docker", "developer"},
      {"Library/Group Containers/HUAQ24HBR6.dev.orbstack", "developer"},
      {"Library/Application Support/Claude", "developer"},
      {"Library/Application Support/Code", "developer"},
      {"Library/Application Support/Foo", "system"},
      {"library/Mail", "other"},  // names are compared with their case
      {".Trash", "other"},
      {".cargo", "developer"},
      {".npm", "developer"},
      {"go", "developer"},
      {"Developer", "developer"},
      {"miniforge3", "developer"},
      {"work", "developer"},
      {"work2", "other"},
      {"Music", "media"},
  };
  for (const auto& [rel, want] : cases) {
    // The returned index is looked up in the table so the result is compared as an id. The
    // streamed path names the failing case.
    EXPECT_EQ(categoryDefs[categoryOf(split(rel), "/h", repoRoots)].id, want) << rel;
  }
}

TEST(Categories, ProtectedLibraryFoldersNeedFullDiskAccess) {
  // CloudStorage and the top-level Applications folder are skipped whatever the access, while the
  // entries inside Applications are not.
  const std::tuple<const char*, bool, bool> cases[] = {
      // path, skipped without access, skipped with access
      {"Library/CloudStorage", true, true},
      {"Library/CloudStorage/x", true, true},
      {"Library/Mail", true, false},
      {"Library/Safari", true, false},
      {"Library/Containers", true, false},
      {"Library/Group Containers", true, false},
      {"Library/Caches", false, false},
      {"Applications", true, true},
      {"Applications/x", false, false},
      {"Library", false, false},
      {"Documents", false, false},
  };
  for (const auto& [rel, without, with] : cases) {
    EXPECT_EQ(skipDir(split(rel), false), without) << rel;
    EXPECT_EQ(skipDir(split(rel), true), with) << rel;
  }
}

}  // namespace
}  // namespace tarn
