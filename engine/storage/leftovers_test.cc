/*
 * Tests storageScan::findLeftovers on a real walk of the fixture's home folder. Files are laid out
 * under Library, the walk runs, byte counts can be planted in the scan's folder table, and the
 * reported groups are checked for grouping, exclusion, the size floor and order. SetUp turns
 * Spotlight off, so only the apps passed to the search count as installed, except where a test
 * unsets the variable and puts a script named mdfind in place.
 */
#include "storage/leftovers.h"

#include <gtest/gtest.h>

#include "storage/scan_fixture_test.h"
#include "storage/storage_scan.h"

namespace tarn {
namespace {

class Leftovers : public ScanFixture {
 protected:
  void SetUp() override {
    // The fixture's own setup runs first; the variable then keeps mdfind from being run, as the
    // second test shows by unsetting it.
    ScanFixture::SetUp();
    set("TARN_STORAGE_NO_SPOTLIGHT", "1");
  }
  // Runs the walk (with Full Disk Access when asked) and the search.
  std::vector<AppLeftover> find(std::vector<App> apps = {}, bool fda = false,
                                const std::map<std::string, int64_t>& credits = {}) {
    auto s = newStorageScan(Config{}, options(), nullptr);
    s->fda = fda;
    s->walkHome();
    // A planted count replaces whatever the walk recorded for that folder, with one file, so a
    // test can give a folder any size without writing that many bytes.
    for (const auto& [path, bytes] : credits) s->folders[path] = Folder{path, bytes, 1};
    std::vector<AppLeftover> out = s->findLeftovers(apps);
    s->pool->close();
    return out;
  }
  std::string lib(const std::string& rel) { return home + "/Library/" + rel; }
  // Only Path and BundleID are filled, which is all the search is given to tell installed apps
  // apart.
  static App app(const std::string& id) {
    App a;
    a.Path = "/Applications/" + id + ".app";
    a.BundleID = id;
    return a;
  }
};

TEST_F(Leftovers, EntriesOfOneIDFormOneGroup) {
  const int64_t caches = allocatedBytes(file("Library/Caches/com.acme.editor/blob", 600000));
  const int64_t prefs = allocatedBytes(file("Library/Preferences/com.acme.editor.plist", 300000));
  const int64_t cookies = allocatedBytes(file("Library/HTTPStorages/com.Acme.Editor/c", 200000));
  // None of the entries from here to io.other.tool forms a group: the test expects exactly two
  // groups back.
  file("Library/Preferences/com.acme.editor.plist.lock", 2000000);
  file("Library/Application Support/Acme/x", 2000000);
  file("Library/Caches/Com.Acme.Editor/x", 2000000);
  file("Library/Logs/com.acme/x", 2000000);
  file("Library/Caches/com.apple.Safari/x", 2000000);
  file("Library/Caches/net.example.com.apple.tool/x", 2000000);
  file("Library/Containers/group.com.acme.editor/x", 2000000);
  file("Library/Containers/systemgroup.com.acme.editor/x", 2000000);
  const int64_t container = allocatedBytes(file("Library/Containers/io.other.tool/x", 2000000));

  // Groups come largest first: io.other.tool holds 2,000,000 bytes against the acme group's
  // 1,100,000.
  std::vector<AppLeftover> got = find({}, /*fda=*/true);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].BundleID, "io.other.tool");
  EXPECT_EQ(got[0].Bytes, container);
  const AppLeftover& acme = got[1];
  EXPECT_EQ(acme.Name, "Acme editor");
  EXPECT_EQ(acme.BundleID, "com.acme.editor");  // as spelled in Caches, the first folder read
  EXPECT_EQ(acme.Paths, (std::vector<std::string>{lib("Caches/com.acme.editor"), lib("HTTPStorages/com.Acme.Editor"),
                                                  lib("Preferences/com.acme.editor.plist")}));
  EXPECT_EQ(acme.Bytes, caches + prefs + cookies);

  // Without Full Disk Access the Containers folder is not even looked at.
  got = find({}, /*fda=*/false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].BundleID, "com.acme.editor");
}

// The installed id com.Acme.Suite rules out both com.acme ids despite the case difference, since
// they share its vendor. The two groups left tie at 2,000,000 bytes and come in id order.
TEST_F(Leftovers, InstalledAppsAndTheirVendorsAreNotLeftovers) {
  file("Library/Caches/com.acme.editor/x", 2000000);
  file("Library/Caches/com.acme.viewer/x", 2000000);
  file("Library/Caches/com.spot.thing/x", 2000000);
  file("Library/Caches/org.gone.app/x", 2000000);
  std::vector<AppLeftover> got = find({app("com.Acme.Suite")});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].BundleID, "com.spot.thing");
  EXPECT_EQ(got[1].BundleID, "org.gone.app");
  EXPECT_EQ(got[1].Name, "Gone");

  // Spotlight knows more installed apps, in any case.
  unset("TARN_STORAGE_NO_SPOTLIGHT");
  // Of these lines only the second yields an id, com.spot.app: "(null)" and the empty value are
  // left out, and "noise" has no attribute. That id's vendor then rules out com.spot.thing.
  fakeTool("mdfind",
           "printf 'a.app  kMDItemCFBundleIdentifier = (null)\\nb.app  kMDItemCFBundleIdentifier = COM.Spot.App  "
           "\\nc.app  kMDItemCFBundleIdentifier = \\nnoise\\n'");
  got = find({app("com.Acme.Suite")});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].BundleID, "org.gone.app");
  EXPECT_EQ(toolArgs("mdfind"),
            "-attr\nkMDItemCFBundleIdentifier\nkMDItemContentType == \"com.apple.application-bundle\"\n--\n");
  EXPECT_EQ(bundleIDsFromListing("x kMDItemCFBundleIdentifier = (null)\ny kMDItemCFBundleIdentifier = A.b.C\n"),
            (std::set<std::string>{"a.b.c"}));
}

// The floor is inclusive: exactly kMinLeftoverBytes is reported, one byte less is not.
TEST_F(Leftovers, SmallGroupsAreLeftOut) {
  for (const char* name : {"net.exact.one", "net.short.one"}) testing::makeDirs(lib("Caches/") + name);
  std::vector<AppLeftover> got =
      find({}, false, {{lib("Caches/net.exact.one"), kMinLeftoverBytes}, {lib("Caches/net.short.one"), kMinLeftoverBytes - 1}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].BundleID, "net.exact.one");
  EXPECT_EQ(got[0].Bytes, kMinLeftoverBytes);
  // Without planted counts the empty folders are under the floor, so nothing is reported.
  EXPECT_TRUE(find().empty());
}

// 201 groups compete for 200 places: one at five times the floor leads, and the other 200 tie at
// twice the floor, ordered by id.
TEST_F(Leftovers, LargestTwoHundredAndTiesByID) {
  std::map<std::string, int64_t> credits;
  for (int i = 0; i < 200; i++) {
    const std::string name = "net.vendor" + std::to_string(1000 + i) + ".app2";
    testing::makeDirs(lib("Caches/") + name);
    credits[lib("Caches/") + name] = (i == 0 ? 5 : 2) * kMinLeftoverBytes;
  }
  // "net.vendor0999" sorts before every "net.vendor1xxx" id, so it comes right after the largest
  // group and pushes the last of the ties, 1199, off the list.
  testing::makeDirs(lib("Caches/net.vendor0999.app2"));
  credits[lib("Caches/net.vendor0999.app2")] = 2 * kMinLeftoverBytes;
  std::vector<AppLeftover> got = find({}, false, credits);
  ASSERT_EQ(got.size(), kMaxLeftovers);
  EXPECT_EQ(got[0].BundleID, "net.vendor1000.app2");
  EXPECT_EQ(got[1].BundleID, "net.vendor0999.app2");
  EXPECT_EQ(got.back().BundleID, "net.vendor1198.app2");  // 1199, the greatest of the equals, is dropped
}

}  // namespace
}  // namespace tarn
