
/*
 * Pins down the large-file rules with tables of paths: kinds by name, the exclusion lists and each
 * trash folder form, bundle and place detection against real folders in a temporary directory, and
 * Spotlight date parsing. Every table row reports its path when it fails. The bundle and place
 * tests need folders on disk because inBundle and inRepo look for marker entries there.
 */
#include <optional>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/procs.h"
#include "storage/large_files.h"
#include "storage/large_kinds.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;

TEST(LargeKinds, KindFromTheName) {
  // Sizes matter only for .bin: 2,000,000,000 reaches 1 GiB and is a model, 500,000,000 does not
  // and is other; upper-case names match because kindOf lower-cases them.
  const std::tuple<const char*, int64_t, const char*> cases[] = {
      {"/h/Docker.raw", 1, "vm"},
      {"/h/DATA.IMG", 1, "vm"},
      {"/h/docker/disk.raw", 1, "vm"},
      {"/h/x/disk.raw", 1, "image"},
      {"/h/archive.tar.gz", 1, "archive"},
      {"/h/a.tar.zst", 1, "archive"},
      {"/h/weights.bin", 2000000000, "model"},
      {"/h/firmware.bin", 500000000, "other"},
      {"/h/MOVIE.MOV", 1, "video"},
      {"/h/x.sqlite", 1, "database"},
      {"/h/x.pdf", 1, "document"},
      {"/h/x.qcow2", 1, "vm"},
      {"/h/x.dmg", 1, "disk-image"},
      {"/h/x.pkg", 1, "installer"},
      {"/h/x.flac", 1, "audio"},
      {"/h/x.gguf", 1, "model"},
      {"/h/noext", 1, "other"},
      {"/h/x.unknown", 1, "other"},
  };
  for (const auto& [path, bytes, want] : cases) EXPECT_EQ(kindOf(path, bytes), want) << path;
  EXPECT_EQ(largeKinds.size(), 11u);
  EXPECT_EQ(largeKinds.back(), "other");
}

TEST(LargeRules, ExcludedPlaces) {
  // .Trashy shows the trash test wants the exact folder name; DerivedData is excluded under any
  // home as cache needles match anywhere; org.other caches stay, only com.apple. ones are system
  // data.
  const std::pair<const char*, bool> cases[] = {
      {"/h/.Trash/big.mov", true},
      {"/h/.Trashy/big.mov", false},
      {"/h/src/.git/objects/pack/p.pack", true},
      {"/h/src/node_modules/x/big.bin", true},
      {"/h/src/.venv/lib/big.so", true},
      {"/h/Pictures/Photos Library.photoslibrary/originals/a.heic", true},
      {"/h/Library/Messages/Attachments/a.mov", true},
      {"/h/Library/Caches/com.apple.Safari/x", true},
      {"/h/Library/Caches/org.other/x", false},
      {"/h/Library/Application Support/com.apple.foo/x", true},
      {"/h/.local/bin/claude", true},
      {"/h/Downloads/big.zip", false},
      {"/Volumes/x/DerivedData/y", true},
  };
  // Every case uses home "/h", so the Library rules apply only to paths under "/h/Library/".
  for (const auto& [path, want] : cases) EXPECT_EQ(excludedForLarge(path, "/h"), want) << path;
}

TEST(LargeRules, EveryTrashFolderIsExcludedLikeTheMacs) {
  // The trash named after the user needs the real user id, so that path is built at run time.
  const std::string uid = std::to_string(platform::realUserId());
  const struct {
    std::optional<std::string> dataHome;
    std::string path;
    bool excluded;
  } cases[] = {
      {std::nullopt, "/h/.local/share/Trash/files/big.bin", true},
      {std::nullopt, "/h/.local/share/Trash/files/sub/big.bin", true},
      {std::nullopt, "/h/.local/share/Trashcan/big.bin", false},
      {std::nullopt, "/h/.local/share/Trash", false},  // the folder itself
      {"/d", "/d/Trash/files/big.bin", true},
      {"/d", "/h/.local/share/Trash/files/big.bin", false},  // not the Trash while the data home is elsewhere
      {"relative", "/h/.local/share/Trash/files/big.bin", true},  // a relative data home is ignored
      {std::nullopt, "/h/.Trash-" + uid + "/files/big.bin", true},
      {std::nullopt, "/media/usb/.Trash-1000/files/big.iso", true},
      {std::nullopt, "/media/usb/.Trash/1000/files/big.iso", true},
      {std::nullopt, "/media/usb/.Trash/notes/big.iso", false},
      {std::nullopt, "/media/usb/.Trash-x/big.iso", false},
      {std::nullopt, "/media/usb/.Trash-1000", false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv data("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(excludedForLarge(c.path, "/h"), c.excluded) << c.path << " with " << c.dataHome.value_or("-");
  }
}

TEST(LargeRules, BundlesNeedTheirMarkers) {
  TempDir t;
  // Real folders, since inBundle asks the disk: Foo.app has Contents, Kit.framework has Versions,
  // Bare.app has neither marker.
  testing::makeDirs(t / "Apps/Foo.app/Contents/MacOS");
  testing::makeDirs(t / "Apps/Bare.app/x");
  testing::makeDirs(t / "Apps/Kit.framework/Versions");
  EXPECT_TRUE(inBundle(t / "Apps/Foo.app/Contents/MacOS/Foo"));
  EXPECT_FALSE(inBundle(t / "Apps/Bare.app/x/big"));
  EXPECT_TRUE(inBundle(t / "Apps/Kit.framework/Versions/A/Kit"));
  EXPECT_FALSE(inBundle(t / "Apps/Foo.app"));  // the last element is the file itself
  // Holds with an unrelated home, so the bundle test alone excludes it.
  EXPECT_TRUE(excludedForLarge(t / "Apps/Foo.app/Contents/Resources/big", "/elsewhere"));
}

TEST(LargeRules, WherePlacesAFile) {
  TempDir t;
  const std::string h = t / "home";
  // These .git folders let inRepo find repositories; work is only a listed repo root and is never
  // created.
  testing::makeDirs(h + "/Documents/app/.git");
  testing::makeDirs(h + "/Downloads/repo/.git");
  testing::makeDirs(h + "/Projects/x/.git");
  const std::vector<std::string> apps = {"/Applications", h + "/Applications"};
  const std::set<std::string, std::less<>> roots = {h + "/work"};
  const std::pair<std::string, const char*> cases[] = {
      {h + "/Downloads/repo/big.zip", "Downloads"},  // never Developer
      {h + "/Documents/app/big.zip", "Developer"},
      {h + "/Documents/notes/big.pdf", "Documents"},
      {h + "/Movies/a.mov", "Movies"},
      {h + "/Library/Mobile Documents/com~apple~CloudDocs/a", "iCloud Drive"},
      {h + "/Library/CloudStorage/x/a", "iCloud Drive"},
      {h + "/Library/Developer/Xcode/a", "Developer"},
      {h + "/Library/Other/a", "Library"},
      {h + "/.cache/a", "Developer"},
      {h + "/go/a", "Developer"},
      {h + "/work/a", "Developer"},
      {h + "/Projects/x/sub/a", "Developer"},
      {h + "/Stuff/a", "Home"},
      {h + "/Applications/Tool/a", "Applications"},
      {"/Applications/Tool/big", "Applications"},
      {"/opt/big", "Elsewhere"},
      {t / "homer/big", "Elsewhere"},
  };
  // Two app roots, one inside home, so Applications wins there; t/homer shares home's prefix yet
  // is Elsewhere.
  for (const auto& [path, want] : cases) EXPECT_EQ(whereOf(path, h, apps, roots), want) << path;
}

TEST(LargeRules, SpotlightDates) {
  // +0000 formats as Z and -0130 keeps its offset as -01:30.
  auto t = parseSpotlightDate("2025-01-31 09:15:00 +0000");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->format(), "2025-01-31T09:15:00Z");
  t = parseSpotlightDate("2025-01-31 09:15:00 -0130");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->format(), "2025-01-31T09:15:00-01:30");
  // "-" is the null marker lastUsedDates asks mdls for, "+00:00" is one character too long, and
  // month 13 passes the shape checks but not timestamp::parse.
  for (const char* bad : {"-", "", "(null)", "2025-01-31 09:15:00", "2025-01-31T09:15:00 +0000",
                          "2025-13-31 09:15:00 +0000", "2025-01-31 09:15:00 +00:00"}) {
    EXPECT_FALSE(parseSpotlightDate(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tarn
