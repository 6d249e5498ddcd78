/*
 * Tests thumbSize, the disk name, the memory cache with makers that count or block, and
 * thumbnailPNG against a fake gdk-pixbuf-thumbnailer whose output names the size and input it was
 * given. Tool runs are counted from the fake tool's argument log. TMPDIR points into the test root
 * so leftover work folders can be seen. The last test uses the real tools and is skipped when they
 * are missing.
 */
#include "services/thumbs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/run.h"
#include "runtime/state.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

TEST(Thumbs, SizesAreHeldWithinBounds) {
  struct {
    const char* param;
    int size;
  } cases[] = {{"", 32}, {"abc", 32}, {"10", 32}, {"-5", 32}, {"112px", 32}, {"112", 112},
               {"+420", 420}, {"1024", 1024}, {"5000", 1024}, {"99999999999999999999", 32}};
  for (const auto& c : cases) EXPECT_EQ(thumbSize(c.param), c.size) << c.param;
}

TEST(Thumbs, DiskNamesHashPathSizeAndTime) {
  // Fixed expected names, so any change to the key layout or to the hash shows up here.
  EXPECT_EQ(thumbFileName("/a/b.mov", 112, 1700000000123456789), "bb1dded336dfa7023302676981d84c3c.png");
  EXPECT_EQ(thumbFileName("/a/b.mov", 32, -1), "0902cfb20d6f11d3d87498542f0c9e62.png");
}

// A maker that counts its calls and answers "PATH@SIZE".
struct countingMaker {
  std::atomic<int> calls{0};
  thumbMaker fn() {
    return [this](const std::string& path, int size) -> errorOr<std::string> {
      calls++;
      return path + "@" + std::to_string(size);
    };
  }
};

TEST(ThumbCache, RemembersPicturesBySizeAndPathUpToItsLimit) {
  countingMaker maker;
  thumbCache cache(maker.fn());
  // The second get is a hit, so the maker runs only once.
  EXPECT_EQ(*cache.get("/a", 112), "/a@112");
  EXPECT_EQ(*cache.get("/a", 112), "/a@112");
  EXPECT_EQ(maker.calls, 1);
  // Another size is another key, "420\0/a", and needs its own picture.
  EXPECT_EQ(*cache.get("/a", 420), "/a@420");
  EXPECT_EQ(maker.calls, 2);

  // 400 pictures fit; the next one drops the oldest, and only that one.
  for (int i = 0; i < 399; i++) cache.get("/f" + std::to_string(i), 64);
  EXPECT_EQ(maker.calls, 401);
  cache.get("/a", 420);
  // /a@420 is still held.
  EXPECT_EQ(maker.calls, 401);
  cache.get("/a", 112);
  // /a@112 is made again; storing it drops /a@420, because a hit does not move a key in the order.
  EXPECT_EQ(maker.calls, 402);
  cache.get("/f0", 64);
  EXPECT_EQ(maker.calls, 402);
}

TEST(ThumbCache, FailuresAreNotRemembered) {
  int calls = 0;
  thumbCache cache([&](const std::string&, int) -> errorOr<std::string> {
    // Only the first call fails, so the second get can be made only if the failure was not stored.
    if (++calls == 1) return error("no thumbnail for a");
    return std::string("png");
  });
  EXPECT_EQ(cache.get("/a", 32).err().message(), "no thumbnail for a");
  EXPECT_EQ(*cache.get("/a", 32), "png");
  EXPECT_EQ(calls, 2);
}

TEST(ThumbCache, MakesAtMostThreePicturesAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0, most = 0;
  bool go = false;
  thumbCache cache([&](const std::string& path, int) -> errorOr<std::string> {
    std::unique_lock<std::mutex> lock(mu);
    // `most` records the largest number of makers running at the same time.
    most = std::max(most, ++active);
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    active--;
    return path;
  });
  std::vector<std::thread> requests;
  // Six requests for three places, so three of them must wait.
  for (int i = 0; i < 6; i++) requests.emplace_back([&, i] { cache.get("/f" + std::to_string(i), 32); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return active == 3; }));
    // Give a fourth maker every chance to start while three hold the places.
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return active > 3; });
    EXPECT_EQ(active, 3);
    go = true;
    cv.notify_all();
  }
  for (auto& t : requests) t.join();
  EXPECT_EQ(most, 3);
}

// The arguments are -s SIZE INPUT OUTPUT, so $2 is the size and $3 the input, giving output such
// as "png 112 /path".
const char kFakeThumbnailer[] =
    // -s SIZE INPUT OUTPUT: writes a stand-in picture naming what it was given.
    "printf 'png %s %s' \"$2\" \"$3\" > \"$4\"";

// A plist carrying only CFBundleIconFile, with the name put in as given.
void writeInfoPlist(const std::string& app, const std::string& icon) {
  writeFile(app + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIconFile</key><string>" + icon +
                "</string></dict></plist>");
}

class ThumbFiles : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    set("TMPDIR", root / "tmp");
    // Work folders are made here, so an empty folder afterwards shows each one was removed.
    testing::makeDirs(root / "tmp");
    fakeTool("gdk-pixbuf-thumbnailer", kFakeThumbnailer);
  }
  int toolRuns() {
    const std::string log = toolArgs("gdk-pixbuf-thumbnailer");
    int runs = 0;
    // Counts runs as the number of "--" lines in the tool's argument log.
    for (size_t at = log.find("--\n"); at != std::string::npos; at = log.find("--\n", at + 3)) runs++;
    return runs;
  }
  bool workFoldersLeft() { return !std::filesystem::is_empty(root / "tmp"); }
};

TEST_F(ThumbFiles, PicturesAreSavedPrivatelyAndReadBackUntilTheFileChanges) {
  const std::string movie = file("Movies/a.mov");
  ASSERT_EQ(*thumbnailPNG(movie, 112), "png 112 " + movie);
  EXPECT_EQ(toolRuns(), 1);
  EXPECT_FALSE(workFoldersLeft());

  platform::fileStat st, dir;
  ASSERT_EQ(testing::statPath(movie, &st), 0);
  // Builds the same name thumbnailPNG uses from the file's modification time, in nanoseconds.
  const std::string saved = statePath("thumbs/" + thumbFileName(movie, 112, st.mtime.sec * 1000000000LL +
                                                                                  st.mtime.nsec));
  ASSERT_EQ(testing::statPath(saved, &st), 0);
  ASSERT_EQ(testing::statPath(statePath("thumbs").c_str(), &dir), 0);
  // The picture is private to the user, and so is the folder it sits in.
  EXPECT_EQ(st.mode & 0777, 0600u);
  EXPECT_EQ(dir.mode & 0777, 0700u);

  writeFile(saved, "from disk");
  // The disk copy is served without running the tool.
  EXPECT_EQ(*thumbnailPNG(movie, 112), "from disk");
  EXPECT_EQ(toolRuns(), 1);
  // An empty picture on disk is made again.
  writeFile(saved, "");
  // readPicture treats an empty file like a missing one, so the picture is made again.
  EXPECT_EQ(*thumbnailPNG(movie, 112), "png 112 " + movie);
  EXPECT_EQ(toolRuns(), 2);

  testing::ageBy(movie, 60);
  // A new modification time gives a new name, so the tool runs once more.
  EXPECT_EQ(*thumbnailPNG(movie, 112), "png 112 " + movie);
  EXPECT_EQ(toolRuns(), 3);
  // The file under the old name is left as it was.
  EXPECT_EQ(testing::readFile(saved), "png 112 " + movie);  // the old picture stays
}

TEST_F(ThumbFiles, RefusedOrUnmadePicturesFailWithoutACacheFile) {
  const std::string movie = file("Movies/a.mov");
  EXPECT_EQ(thumbnailPNG("/etc/passwd", 32).err().message(),
            "/etc/passwd is outside your home folder, Applications, /Users/Shared and /Volumes");
  // The path check reports the missing file before any stat or tool run.
  EXPECT_EQ(thumbnailPNG(home + "/gone.mov", 32).err().message(), home + "/gone.mov is gone");
  EXPECT_EQ(toolRuns(), 0);

  fakeTool("gdk-pixbuf-thumbnailer", "exit 1");
  EXPECT_EQ(thumbnailPNG(movie, 32).err().message(), "no thumbnail for a.mov");
  fakeTool("gdk-pixbuf-thumbnailer", ": > \"$4\"");
  // A tool that leaves an empty output fails like one that exits with an error.
  EXPECT_EQ(thumbnailPNG(movie, 32).err().message(), "no thumbnail for a.mov");
  // The cache folder is made only after a picture exists, so failures never create it.
  EXPECT_FALSE(testing::pathExists(statePath("thumbs")));
  EXPECT_FALSE(workFoldersLeft());
}

TEST_F(ThumbFiles, APlantedLinkInTheCacheIsNeitherReadNorWrittenThrough) {
  const std::string movie = file("Movies/a.mov");
  platform::fileStat st;
  ASSERT_EQ(testing::statPath(movie, &st), 0);
  const std::string name = thumbFileName(movie, 64, st.mtime.sec * 1000000000LL + st.mtime.nsec);
  const std::string elsewhere = file("elsewhere/keep", 1);
  ensureStateDir();

  // A link where a cached picture would be: not served, and left alone.
  testing::makeDirs(statePath("thumbs"));
  // A link placed at the cached name: the cache read accepts only a regular file, so the tool
  // runs.
  ASSERT_EQ(testing::makeSymlink(elsewhere.c_str(), statePath("thumbs/" + name).c_str()), 0);
  EXPECT_EQ(*thumbnailPNG(movie, 64), "png 64 " + movie);
  EXPECT_EQ(testing::readFile(elsewhere), "x");

  // A link in place of the cache folder: the picture is still served, and
  // nothing lands where the link points.
  std::filesystem::remove_all(statePath("thumbs"));
  // With the cache folder itself a link, opening it fails, saving is skipped, and the picture is
  // still returned.
  ASSERT_EQ(testing::makeSymlink((home + "/elsewhere").c_str(), statePath("thumbs").c_str()), 0);
  EXPECT_EQ(*thumbnailPNG(movie, 64), "png 64 " + movie);
  EXPECT_FALSE(testing::pathExists(home + "/elsewhere/" + name));
}

TEST_F(ThumbFiles, AppsShowTheirOwnIconFromTheirResources) {
  const std::string app = home + "/Apps/X.app";
  const std::string resources = app + "/Contents/Resources";
  writeFile(resources + "/AppIcon.icns", "icns");
  writeFile(root / "secret", "secret");
  // A link in Resources that points outside the bundle; the icon check stats it without following
  // it, so it is not a regular file.
  ASSERT_EQ(testing::makeSymlink((root / "secret"), (resources + "/Linked.icns")), 0);

  struct {
    std::string iconFile;
    std::string picture;  // what thumbnailPNG gives
  } cases[] = {
      {"AppIcon", "png 64 " + resources + "/AppIcon.icns"},
      {"AppIcon.icns", "png 64 " + resources + "/AppIcon.icns"},
      {"Sub/AppIcon.icns", "png 64 " + resources + "/AppIcon.icns"},
      // Anything else falls back to the picture of the bundle itself.
      {"../../../../etc/passwd", "png 64 " + app},
      {"Missing", "png 64 " + app},
      {"Linked", "png 64 " + app},
      {"", "png 64 " + app},
  };
  for (const auto& c : cases) {
    writeInfoPlist(app, c.iconFile);
    // Without this, the picture cached for the same bundle path, size and time would be served for
    // the next case.
    std::filesystem::remove_all(statePath("thumbs"));
    EXPECT_EQ(*thumbnailPNG(app, 64), c.picture) << c.iconFile;
  }
  // Neither the linked file nor /etc/passwd was ever handed to the tool.
  EXPECT_EQ(toolArgs("gdk-pixbuf-thumbnailer").find(root / "secret"), std::string::npos);
  EXPECT_EQ(toolArgs("gdk-pixbuf-thumbnailer").find("/etc/passwd"), std::string::npos);

  // An icon the converter cannot make leaves the bundle's picture to try.
  fakeTool("gdk-pixbuf-thumbnailer", "case \"$3\" in *.icns) exit 1;; esac\n" + std::string(kFakeThumbnailer));
  writeInfoPlist(app, "AppIcon");
  std::filesystem::remove_all(statePath("thumbs"));
  EXPECT_EQ(*thumbnailPNG(app, 64), "png 64 " + app);
}

TEST_F(ThumbFiles, TheRealThumbnailerReadsPicturesAndIcons) {
  set("PATH", "/usr/bin:/bin");
  if (!lookPath("convert").ok() || !lookPath("gdk-pixbuf-thumbnailer").ok()) {
    GTEST_SKIP() << "needs ImageMagick and gdk-pixbuf-thumbnailer";
  }
  const std::string picture = home + "/Pictures/red.png";
  const std::string app = home + "/Apps/Blue.app";
  testing::makeDirs(home + "/Pictures");
  testing::makeDirs(app + "/Contents/Resources");
  ASSERT_TRUE(run(std::chrono::seconds(60), "", "convert", {"-size", "300x200", "xc:red", picture}).err.ok());
  // ImageMagick writes an icon only from a picture it read.
  const std::string blue = root / "blue.png";
  ASSERT_TRUE(run(std::chrono::seconds(60), "", "convert", {"-size", "128x128", "xc:blue", blue}).err.ok());
  ASSERT_TRUE(run(std::chrono::seconds(60), "", "convert", {blue, app + "/Contents/Resources/AppIcon.icns"}).err.ok());
  writeInfoPlist(app, "AppIcon");
  for (const std::string& path : {picture, app}) {
    errorOr<std::string> png = thumbnailPNG(path, 64);
    ASSERT_TRUE(png.ok()) << path << ": " << png.err().message();
    // Checks the eight-byte PNG signature.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << path;
  }
}

}  // namespace
}  // namespace tarn
