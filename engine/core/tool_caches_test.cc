
/*
 * Tests scanner::toolCaches on a fake home under a TempDir, with every variable that can move a
 * row cleared by cleanToolEnv and set per case through ScopedEnv. Files are measured by allocated
 * bytes, and each scan runs only this step with a given home and process list. The cases check
 * each row's path, label, kind, note and bytes, and how overrides pick a path. They also check the
 * Shown size when cached files are shared through clones, and which Puppeteer builds the removal
 * item offers and deletes.
 */
#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::allocated;
using testing::findItem;
using testing::findSource;
using testing::ScopedEnv;

// Every variable that moves a row, unset for the test unless it sets one.
struct cleanToolEnv {
  // One entry per variable name in toolCacheDefs, thirteen in all: ten whole-path and three parent
  // variables; a new variable in the table needs one here too, with the count raised.
  ScopedEnv vars[13] = {
      {"UV_CACHE_DIR", std::nullopt},      {"PIP_CACHE_DIR", std::nullopt},
      {"npm_config_cache", std::nullopt},  {"BUN_INSTALL_CACHE_DIR", std::nullopt},
      {"CARGO_HOME", std::nullopt},        {"DENO_DIR", std::nullopt},
      {"HF_HUB_CACHE", std::nullopt},      {"HF_HOME", std::nullopt},
      {"OLLAMA_MODELS", std::nullopt},     {"PLAYWRIGHT_BROWSERS_PATH", std::nullopt},
      {"PUPPETEER_CACHE_DIR", std::nullopt}, {"RUSTUP_HOME", std::nullopt},
      {"HOMEBREW_CACHE", std::nullopt},
  };
};

class ToolCachesTest : public ::testing::Test {
 protected:
  std::string home() const { return root_ / "home"; }
  // No user temp folder, and an empty process list by default, so no build counts as running.
  Report scan(procs running = {}) { return testing::runStep(&scanner::toolCaches, {home(), "", running}); }
  // One file of `size` bytes; returns its allocated bytes.
  int64_t file(const std::string& path, size_t size) {
    testing::writeFile(path, std::string(size, 'x'));
    // Allocated bytes, since the expected totals compare against blocks in use, as the sparse disk
    // case shows.
    return allocated(path);
  }

  cleanToolEnv env_;
  testing::TempDir root_;
};

TEST_F(ToolCachesTest, RowsAndTheirOverrides) {
  // The empty value falls back to home/.cache/uv instead of naming an empty path.
  ScopedEnv uv("UV_CACHE_DIR", "");  // empty counts as not set
  // CARGO_HOME moves the Cargo row to root_/cargo/registry, so the file under home/.cargo is never
  // read.
  ScopedEnv cargo("CARGO_HOME", root_ / "cargo");
  // HF_HOME moves both Hugging Face rows, hub and xet, under root_/hf.
  ScopedEnv hf("HF_HOME", root_ / "hf");
  const int64_t uvBytes = file(home() + "/.cache/uv/wheels/a", 5000);
  const int64_t npmBytes = file(home() + "/.npm/_cacache/x", 9000) + file(home() + "/.npm/y", 10);
  file(home() + "/.cargo/registry/ignored", 4000);
  const int64_t cargoBytes = file(root_ / "cargo/registry/index/f", 7000);
  const int64_t hubBytes = file(root_ / "hf/hub/models--x/m", 12000);
  const int64_t xetBytes = file(root_ / "hf/xet/n", 3000);
  // Two rows with one label and separate ids and paths.
  const int64_t gypBytes = file(home() + "/Library/Caches/node-gyp/20/h", 100);
  const int64_t gypXdgBytes = file(home() + "/.cache/node-gyp/22/h", 200);
  const int64_t rustBytes = file(home() + "/.rustup/toolchains/stable/bin/rustc", 30000);
  // The list below has no gradle row, so no source is expected for it.
  testing::makeDirs(home() + "/.gradle/caches");  // empty: no source
  // A sparse disk image counts the blocks it occupies, not its length.
  const std::string raw = home() + "/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw";
  // 8192 bytes written, then the length set to 1 GiB; the blocks stay under 1 MiB, and the row's
  // Bytes must match them.
  file(raw, 8192);
  ASSERT_EQ(testing::truncatePath(raw, int64_t{1} << 30), 0);
  const int64_t rawBytes = allocated(raw);
  ASSERT_LT(rawBytes, 1 << 20);

  Report r = scan();
  struct expected {
    std::string id, label, path, kind;
    int64_t bytes;
    std::string note;
  };
  const std::vector<expected> want = {
      {"uv", "uv cache", home() + "/.cache/uv", "redownload", uvBytes,
       "Virtual environments share their files with this cache"},
      {"npm", "npm cache", home() + "/.npm", "redownload", npmBytes, ""},
      {"cargo", "Cargo registry", root_ / "cargo/registry", "redownload", cargoBytes, ""},
      {"hf", "Hugging Face models", root_ / "hf/hub", "redownload", hubBytes,
       "Gated models need a token to download again"},
      {"hf-xet", "Hugging Face download cache", root_ / "hf/xet", "redownload", xetBytes, ""},
      {"rustup", "Rust toolchains", home() + "/.rustup/toolchains", "redownload", rustBytes,
       "rustup installs each one again on first use"},
      {"node-gyp", "node-gyp headers", home() + "/Library/Caches/node-gyp", "redownload", gypBytes,
       "Downloaded again on the next native module build"},
      {"node-gyp-xdg", "node-gyp headers", home() + "/.cache/node-gyp", "redownload", gypXdgBytes, ""},
      {"docker", "Docker Desktop disk", raw, "yours", rawBytes,
       "Images, containers and volumes. Prune with docker system df first"},
  };
  // Exactly these nine: every other row's path is missing from the fake home, or empty as for
  // gradle.
  EXPECT_EQ(r.Sources.size(), want.size());
  for (const expected& w : want) {
    const Source* s = findSource(r, w.id);
    ASSERT_NE(s, nullptr) << w.id;
    EXPECT_EQ(s->Label, w.label) << w.id;
    EXPECT_EQ(s->Path, w.path) << w.id;
    EXPECT_EQ(s->Kind, w.kind) << w.id;
    EXPECT_EQ(s->Bytes, w.bytes) << w.id;
    // Nothing here is cloned, so even uv, a wantPrivate row, shows no full size.
    EXPECT_EQ(s->Shown, 0) << w.id;
    EXPECT_EQ(s->Note, w.note) << w.id;
    EXPECT_EQ(s->Owner, "") << w.id;
  }
  EXPECT_TRUE(r.Plan.empty());
}

TEST_F(ToolCachesTest, HubCacheMovesOnlyTheModels) {
  // HF_HUB_CACHE replaces only the hf row's path; hf-xet has no whole-path variable and stays at
  // its default under home.
  ScopedEnv hub("HF_HUB_CACHE", root_ / "models");
  // root_/uv never exists, so the row is dropped; cachePath returns a set override without trying
  // the default, where a file does exist.
  ScopedEnv uv("UV_CACHE_DIR", root_ / "uv");
  file(root_ / "models/m", 100);
  file(home() + "/.cache/huggingface/hub/old", 100);
  file(home() + "/.cache/huggingface/xet/x", 100);
  file(home() + "/.cache/uv/not-this", 100);
  Report r = scan();
  ASSERT_NE(findSource(r, "hf"), nullptr);
  EXPECT_EQ(findSource(r, "hf")->Path, root_ / "models");
  ASSERT_NE(findSource(r, "hf-xet"), nullptr);
  EXPECT_EQ(findSource(r, "hf-xet")->Path, home() + "/.cache/huggingface/xet");
  // An override pointing nowhere hides the row; the default is not tried.
  EXPECT_EQ(findSource(r, "uv"), nullptr);
}

TEST(ToolCachesShared, ClonedFilesShowTheirFullSize) {
  // A volume that can clone files; without one the test is skipped.
  testing::ReflinkVolume vol;
  if (!vol.mounted()) GTEST_SKIP() << vol.reason();
  cleanToolEnv env;
  testing::TempDir home;
  struct sharing {
    size_t size;
    bool shown;
  };
  // Cloning pkg.so into the venv folder beside the cache makes its blocks shared. 150,000,000
  // shared bytes is over kSharedShowOver, so Shown is the whole cache, while 50,000,000 is under,
  // so Shown is 0; in both, Bytes is the 1,000,000-byte private file.
  for (const sharing& c : {sharing{150'000'000, true}, sharing{50'000'000, false}}) {
    // A separate cache per size, so the first case leaves nothing in the second one's count.
    const std::string cache = vol.path() + "/uv-" + std::to_string(c.size);
    ScopedEnv uv("UV_CACHE_DIR", cache);
    testing::writeFile(cache + "/archive/pkg.so", std::string(c.size, 'p'));
    testing::writeFile(cache + "/own", std::string(1'000'000, 'o'));
    testing::makeDirs(cache + "-venv");
    ASSERT_EQ(platform::cloneFile(platform::kCwd, (cache + "/archive/pkg.so").c_str(), platform::kCwd,
                                  (cache + "-venv/pkg.so").c_str()),
              0);
    Report r = testing::runStep(&scanner::toolCaches, {home.path()});
    const Source* s = findSource(r, "uv");
    ASSERT_NE(s, nullptr);
    const int64_t all = allocated(cache + "/archive/pkg.so") + allocated(cache + "/own");
    EXPECT_EQ(s->Bytes, allocated(cache + "/own")) << c.size;
    EXPECT_EQ(s->Shown, c.shown ? all : 0) << c.size;
  }
}

class PuppeteerTest : public ToolCachesTest {
 protected:
  std::string folder() const { return home() + "/.cache/puppeteer"; }
  // A build of `bytes` bytes changed `age` seconds ago.
  std::string build(const std::string& browser, const std::string& name, double age, size_t bytes = 5000) {
    const std::string path = folder() + "/" + browser + "/" + name;
    file(path + "/chrome", bytes);
    // Only the build folder is aged, after its file was written; its own time alone decides which
    // build is newest.
    testing::ageBy(path, age);
    return path;
  }
};

TEST_F(PuppeteerTest, KeepsTheNewestOfEachBrowser) {
  // Ages in seconds: c3 and f3 are the newest of chrome and firefox and stay, while c1, c2, f1 and
  // f2 are offered, four builds over two browsers.
  const std::string c1 = build("chrome", "mac_arm-121.0.6167.85", 300);
  const std::string c2 = build("chrome", "mac_arm-122.0.6261.57", 200);
  const std::string c3 = build("chrome", "mac_arm-123.0.6312.58", 100);
  const std::string f1 = build("firefox", "mac_arm-stable_124.0", 50);
  const std::string f2 = build("firefox", "mac_arm-stable_125.0.1", 40, 9000);
  const std::string f3 = build("firefox", "mac_arm-stable_126.0", 30);
  // notes.txt is a file and downloads has no dash, so neither is a build; downloads stays though
  // it is older than every build.
  testing::writeFile(folder() + "/chrome/notes.txt", "keep");
  testing::makeDirs(folder() + "/chrome/downloads");  // not a build
  testing::ageBy(folder() + "/chrome/downloads", 1000);
  // A link with a build name is not a folder entry, so it is neither offered nor counted as
  // newest.
  ASSERT_EQ(testing::makeSymlink(c1.c_str(), (folder() + "/chrome/mac_arm-100.0").c_str()), 0);

  Report r = scan();
  ASSERT_NE(findSource(r, "puppeteer"), nullptr);
  const Item* it = findItem(r, "puppeteer-old");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "4 old Puppeteer browser downloads");
  EXPECT_EQ(it->Why, "Keeps the newest of each browser.");
  EXPECT_EQ(it->Kind, "redownload");
  EXPECT_EQ(it->Bytes, allocated(c1 + "/chrome") + allocated(c2 + "/chrome") + allocated(f1 + "/chrome") +
                           allocated(f2 + "/chrome"));
  EXPECT_TRUE(it->Auto);
  EXPECT_EQ(it->Cmd, "delete old builds in ~/.cache/puppeteer");
  ASSERT_TRUE(it->action);
  EXPECT_TRUE(it->action().ok());
  for (const std::string& gone : {c1, c2, f1, f2}) EXPECT_FALSE(testing::pathExists(gone)) << gone;
  for (const std::string& kept : {c3, f3, folder() + "/chrome/notes.txt", folder() + "/chrome/downloads"}) {
    EXPECT_TRUE(testing::pathExists(kept)) << kept;
  }
  // The link was left alone, and so was what it pointed to before.
  platform::fileStat st;
  EXPECT_EQ(testing::lstatPath((folder() + "/chrome/mac_arm-100.0").c_str(), &st), 0);
}

TEST_F(PuppeteerTest, ARunningBuildStays) {
  const std::string older = build("chrome", "linux-120.0", 200);
  build("chrome", "linux-121.0", 100);
  procs running;
  // The only old build is the one a process runs from, so nothing is left to offer.
  running.exes = {older + "/chrome"};
  Report r = scan(running);
  EXPECT_EQ(findItem(r, "puppeteer-old"), nullptr);
}

TEST_F(PuppeteerTest, NothingToOffer) {
  // Three ways to have no old build: no folder, an empty folder, and a single build, which is
  // always the newest.
  EXPECT_EQ(findItem(scan(), "puppeteer-old"), nullptr);  // missing
  testing::makeDirs(folder());
  EXPECT_EQ(findItem(scan(), "puppeteer-old"), nullptr);  // empty
  build("chrome", "linux-120.0", 200);
  EXPECT_EQ(findItem(scan(), "puppeteer-old"), nullptr);  // one build only
}

TEST_F(PuppeteerTest, ABroadFolderOffersNothingElse) {
  // Pointed at the whole ~/.cache, the folder is measured but only build
  // folders could ever be offered, and here there are none.
  ScopedEnv broad("PUPPETEER_CACHE_DIR", home() + "/.cache");
  // pip and go-build become browser folders; their children have no dash, so none is a build, not
  // even the two aged older than their siblings.
  for (const char* sub : {"pip/http", "pip/wheels", "go-build/00", "go-build/01"}) {
    file(home() + "/.cache/" + std::string(sub) + "/f", 100);
  }
  testing::ageBy(home() + "/.cache/pip/http", 500);
  testing::ageBy(home() + "/.cache/go-build/00", 500);
  Report r = scan();
  ASSERT_NE(findSource(r, "puppeteer"), nullptr);
  EXPECT_EQ(findSource(r, "puppeteer")->Path, home() + "/.cache");
  EXPECT_EQ(findItem(r, "puppeteer-old"), nullptr);
}

TEST_F(PuppeteerTest, ARelativeFolderOffersNothing) {
  build("chrome", "linux-120.0", 200);
  build("chrome", "linux-121.0", 100);
  // The relative override is looked up from the working folder, so the row is still found under
  // home, but puppeteerOld gives up on it because it is not absolute.
  ASSERT_EQ(testing::changeFolder(home()), 0);
  ScopedEnv relative("PUPPETEER_CACHE_DIR", ".cache/puppeteer");
  Report r = scan();
  EXPECT_NE(findSource(r, "puppeteer"), nullptr);
  EXPECT_EQ(findItem(r, "puppeteer-old"), nullptr);
  // Leaves the working folder at / rather than inside root_.
  ASSERT_EQ(testing::changeFolder("/"), 0);
}

}  // namespace
}  // namespace tarn
