/*
 * Tests the path helpers over a small sample result. They check which paths a result lists and
 * which of those may go to the Trash. They check how a requested name is matched to a listed one
 * when a listed name is not valid UTF-8. They also check how withoutPaths builds a pruned copy of
 * a shared result and leaves the original as it was.
 */
#include "services/storage_paths.h"

#include <gtest/gtest.h>

#include "services/storage_sample_test.h"

namespace tarn {
namespace {

// One result that touches every list the helpers read: two large files, a built-in app and an
// ordinary app, and two leftover groups holding 7 and 3 bytes. It also has one folder and two
// System Data items, where only the first item has a path.
std::shared_ptr<const Storage> sample() {
  auto st = std::make_shared<Storage>();
  st->LargeFiles = {largeFile("/h/a.mov"), largeFile("/h/b.iso")};
  st->Apps = {app("/Applications/Mail.app", /*builtIn=*/true), app("/Applications/X.app")};
  st->Leftovers = {{"Gone", "com.gone", {"/h/L/one", "/h/L/two"}, 7}, {"Old", "com.old", {"/h/L/old"}, 3}};
  st->Folders = {{"/h/Movies", 9, 2}};
  st->System.Items = {Source{"caches", "Caches", "", "/h/Library/Caches"}, Source{"purgeable", "Purgeable"}};
  return st;
}

TEST(StoragePaths, ListedAndTrashablePaths) {
  auto st = sample();
  // The listed set spans every list, and the System Data item with no path adds nothing. The allow
  // list below leaves out the built-in app, the folder and the System Data path.
  EXPECT_EQ(storagePaths(st.get()),
            (pathSet{"/h/a.mov", "/h/b.iso", "/Applications/Mail.app", "/Applications/X.app", "/h/L/one",
                     "/h/L/two", "/h/L/old", "/h/Movies", "/h/Library/Caches"}));
  EXPECT_TRUE(storagePaths(nullptr).empty());
  EXPECT_EQ(trashAllowList(*st),
            (pathSet{"/h/a.mov", "/h/b.iso", "/Applications/X.app", "/h/L/one", "/h/L/two", "/h/L/old"}));
}

TEST(StoragePaths, ANameThatIsNotUTF8IsFoundByHowThePageSeesIt) {
  const std::string fffd = "\uFFFD";
  // The listed names mix raw bytes that are not UTF-8 with real U+FFFD characters. "/h/b\xfe\xfe"
  // and "/h/b\xfe" + U+FFFD both look like "/h/b" plus two U+FFFD to the page.
  const pathSet listed = {"/h/a\xff.mov", "/h/b\xfe\xfe", "/h/b\xfe" + fffd, "/h/ok" + fffd, "/h/é"};
  const struct {
    std::string asked;
    std::optional<std::string> meant;
  } cases[] = {
      {"/h/a" + fffd + ".mov", "/h/a\xff.mov"},
      {"/h/a\xff.mov", "/h/a\xff.mov"},      // the raw bytes, as a script may send them
      {"/h/ok" + fffd, "/h/ok" + fffd},        // a real U+FFFD in the name
      {"/h/é", "/h/é"},
      {"/h/b" + fffd + fffd, std::nullopt},    // two listed names read so
      {"/h/c" + fffd, std::nullopt},
      {"/h/a.mov", std::nullopt},
      {"", std::nullopt},
  };
  // A page name with U+FFFD in place of a raw byte maps back to the one listed name it stands for.
  // When two listed names read the same, the result is nullopt. Unlisted and empty names also give
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(listedPath(listed, c.asked), c.meant) << c.asked;
}

TEST(StoragePaths, WithoutPathsDropsOnlyTheGoneFromThreeLists) {
  auto st = sample();
  // An empty gone set hands back the very same pointer, with no copy made. A null result stays
  // null.
  EXPECT_EQ(withoutPaths(st, {}), st);
  EXPECT_EQ(withoutPaths(nullptr, {"/h/a.mov"}), nullptr);

  // The gone set also names the folder and the System Data path, to show that those two lists are
  // never pruned.
  auto pruned = withoutPaths(st, {"/h/a.mov", "/Applications/X.app", "/h/L/one", "/h/Movies", "/h/Library/Caches"});
  // A pruned result is a new object, so any reader still holding the old pointer keeps a whole
  // result.
  ASSERT_NE(pruned, st);
  ASSERT_EQ(pruned->LargeFiles.size(), 1u);
  EXPECT_EQ(pruned->LargeFiles[0].Path, "/h/b.iso");
  ASSERT_EQ(pruned->Apps.size(), 1u);
  EXPECT_EQ(pruned->Apps[0].Name, "Mail.app");
  // A group that lost a path keeps its bytes; folders and System Data stay.
  ASSERT_EQ(pruned->Leftovers.size(), 2u);
  EXPECT_EQ(pruned->Leftovers[0].Paths, std::vector<std::string>{"/h/L/two"});
  EXPECT_EQ(pruned->Leftovers[0].Bytes, 7);
  EXPECT_EQ(pruned->Folders.size(), 1u);
  EXPECT_EQ(pruned->System.Items.size(), 2u);
  // The folder is still listed, so the reveal route can still reach it.
  EXPECT_TRUE(storagePaths(pruned.get()).contains("/h/Movies"));
  // The published result is untouched.
  EXPECT_EQ(st->LargeFiles.size(), 2u);
  EXPECT_EQ(st->Leftovers[0].Paths.size(), 2u);

  // This second pass removes every remaining large file, app and leftover path. The leftover
  // groups that lose all their paths go too.
  auto emptied = withoutPaths(pruned, {"/h/b.iso", "/Applications/Mail.app", "/h/L/two", "/h/L/old"});
  const std::string json = encodeLine(*emptied);
  for (const char* key : {R"("large_files":null)", R"("apps":null)", R"("leftovers":null)",
                          R"("folders":[{"path":"/h/Movies")"}) {
    // An emptied list encodes as null, not [], while the folders list still encodes its entry.
    EXPECT_NE(json.find(key), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace tarn
