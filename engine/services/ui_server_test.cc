/*
 * Checks that storagePaths gathers the paths of every listed place in a storage result into one
 * set, and gives an empty set for a null result.
 */
#include "services/ui_server.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(StoragePaths, EveryListedPlace) {
  EXPECT_TRUE(storagePaths(nullptr).empty());
  Storage s;
  s.LargeFiles.resize(1);
  s.LargeFiles[0].Path = "/h/movie.mov";
  s.Apps.resize(2);
  s.Apps[0].Path = "/Applications/A.app";
  s.Apps[1].Path = "/System/Applications/B.app";
  s.Apps[1].System = true;
  s.Leftovers.resize(1);
  s.Leftovers[0].Paths = {"/h/Library/C", "/h/Library/D"};
  s.Folders.resize(2);
  s.Folders[0].Path = "/h/src";
  s.Folders[1].Path = "/h/movie.mov";
  s.System.Items.resize(2);
  s.System.Items[0].Path = "/Library/Caches";
  // Duplicates collapse: the folder repeating /h/movie.mov adds nothing, and the second system
  // item, given no path, adds no entry either.
  EXPECT_EQ(storagePaths(&s),
            (pathSet{"/h/movie.mov", "/Applications/A.app", "/System/Applications/B.app",
                                   "/h/Library/C", "/h/Library/D", "/h/src", "/Library/Caches"}));
}

}  // namespace
}  // namespace tarn
