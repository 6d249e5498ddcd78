// The download caches, model stores, browser downloads, toolchains and disk
// images that developer tools keep in the home folder, and the one thing
// offered here for deletion: old Puppeteer browser builds.

#include <algorithm>
#include <string_view>

#include "base/env.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/folder_list.h"
#include "runtime/in_use.h"
#include "core/removal_action.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"

namespace tarn {

namespace {

// Where a cached place lives: `wholeVar` (when set and not empty) names the
// whole path, used as given; otherwise `parentVar`, else the home-relative
// `parent`, followed by `leaf`.
struct toolCacheDef {
  // Becomes the source ID; the row "puppeteer" is also where toolCaches takes the folder for old
  // builds.
  std::string_view id;
  std::string_view label;
  // Environment variable naming the whole path, or null; a set but empty value counts as unset.
  const char* wholeVar;
  // Variable naming the folder that leaf is joined to, or null.
  const char* parentVar;
  // Relative to the home folder; used when the parent variable is null, unset or empty.
  std::string_view parent;
  // Empty means the base folder itself is the place.
  std::string_view leaf;
  std::string_view kind;
  // Passed to walk; in toolCaches only rows with this set can get a Shown size.
  bool wantPrivate;
  std::string_view note;
};

// Shared bytes, total minus private, must exceed this for a row to show its full size: 150,000,000
// shared bytes does, 50,000,000 does not.
constexpr int64_t kSharedShowOver = 100'000'000;

const std::vector<toolCacheDef>& toolCacheDefs() {
  using namespace kinds;
  // Built once, on the first call; toolCaches adds sources in this order.
  static const std::vector<toolCacheDef> kDefs = {
      {"uv", "uv cache", "UV_CACHE_DIR", nullptr, ".cache/uv", "", redownload, true,
       "Virtual environments share their files with this cache"},
      {"pip", "pip cache", "PIP_CACHE_DIR", nullptr, "Library/Caches/pip", "", redownload, false, ""},
      {"npm", "npm cache", "npm_config_cache", nullptr, ".npm", "", redownload, false, ""},
      {"pnpm", "pnpm store", nullptr, nullptr, "Library/pnpm/store", "", redownload, true,
       "node_modules share their files with this store"},
      {"yarn", "Yarn cache", nullptr, nullptr, ".yarn/berry/cache", "", redownload, false, ""},
      {"bun", "Bun cache", "BUN_INSTALL_CACHE_DIR", nullptr, ".bun/install/cache", "", redownload, true, ""},
      {"cargo", "Cargo registry", nullptr, "CARGO_HOME", ".cargo", "registry", redownload, false, ""},
      {"deno", "Deno cache", "DENO_DIR", nullptr, "Library/Caches/deno", "", redownload, false, ""},
      {"hf", "Hugging Face models", "HF_HUB_CACHE", "HF_HOME", ".cache/huggingface", "hub", redownload, false,
       "Gated models need a token to download again"},
      {"hf-xet", "Hugging Face download cache", nullptr, "HF_HOME", ".cache/huggingface", "xet", redownload,
       false, ""},
      {"ollama", "Ollama models", "OLLAMA_MODELS", nullptr, ".ollama/models", "", redownload, false, ""},
      {"playwright", "Playwright browsers", "PLAYWRIGHT_BROWSERS_PATH", nullptr, "Library/Caches/ms-playwright",
       "", redownload, false, ""},
      {"puppeteer", "Puppeteer browsers", "PUPPETEER_CACHE_DIR", nullptr, ".cache/puppeteer", "", redownload,
       false, ""},
      {"cocoapods", "CocoaPods cache", nullptr, nullptr, "Library/Caches/CocoaPods", "", redownload, false, ""},
      {"gradle", "Gradle caches", nullptr, nullptr, ".gradle/caches", "", redownload, false, ""},
      {"rustup", "Rust toolchains", nullptr, "RUSTUP_HOME", ".rustup", "toolchains", redownload, false,
       "rustup installs each one again on first use"},
      {"uv-python", "Pythons installed by uv", nullptr, nullptr, ".local/share/uv/python", "", redownload, false,
       ""},
      {"uv-tools", "Tools installed by uv", nullptr, nullptr, ".local/share/uv/tools", "", redownload, false, ""},
      {"node-gyp", "node-gyp headers", nullptr, nullptr, "Library/Caches/node-gyp", "", redownload, false,
       "Downloaded again on the next native module build"},
      {"node-gyp-xdg", "node-gyp headers", nullptr, nullptr, ".cache/node-gyp", "", redownload, false, ""},
      {"brew-cache", "Homebrew downloads", "HOMEBREW_CACHE", nullptr, "Library/Caches/Homebrew", "", redownload,
       false, ""},
      {"maven", "Maven repository", nullptr, nullptr, ".m2/repository", "", redownload, false, ""},
      {"pre-commit", "pre-commit environments", nullptr, nullptr, ".cache/pre-commit", "", redownload, false, ""},
      {"torch", "PyTorch model cache", nullptr, nullptr, ".cache/torch", "", redownload, false, ""},
      {"ios-device-support", "iOS device support files", nullptr, nullptr,
       "Library/Developer/Xcode/iOS DeviceSupport", "", redownload, false,
       "Copied again from the device the next time you connect it"},
      {"xcode-archives", "Xcode archives", nullptr, nullptr, "Library/Developer/Xcode/Archives", "", yours, false,
       "Holds the dSYMs needed to read crash reports"},
      {"simulators", "iOS simulators", nullptr, nullptr, "Library/Developer/CoreSimulator/Devices", "", yours,
       false,
       "Each holds an app's data. xcrun simctl delete unavailable removes the ones no runtime can open"},
      {"docker", "Docker Desktop disk", nullptr, nullptr,
       "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", "", yours, false,
       "Images, containers and volumes. Prune with docker system df first"},
      {"orbstack", "OrbStack disk", nullptr, nullptr, "Library/Group Containers/HUAQ24HBR6.dev.orbstack/data/data.img",
       "", yours, false, ""},
  };
  return kDefs;
}

// For the hf row: HF_HUB_CACHE=/m gives /m, else HF_HOME=/h gives /h/hub, else
// home/.cache/huggingface/hub. A whole path comes back unchanged, so a relative value stays
// relative.
std::string cachePath(const toolCacheDef& def, const std::string& home) {
  if (def.wholeVar != nullptr) {
    std::string whole = envOr(def.wholeVar, "");
    if (!whole.empty()) return whole;
  }
  std::string base = def.parentVar != nullptr ? envOr(def.parentVar, "") : "";
  if (base.empty()) base = joinPath(home, def.parent);
  return def.leaf.empty() ? base : joinPath(base, def.leaf);
}

// Puppeteer names each download <platform>-<build id> (mac_arm-121.0.6167.85,
// linux-stable_124.0.2). Only such folders are taken for builds, so a
// PUPPETEER_CACHE_DIR pointing at a shared folder never offers other tools'
// data for deletion.
bool looksLikeBrowserBuild(std::string_view name) {
  static const std::string_view kPlatforms[] = {"linux", "linux_arm", "mac", "mac_arm", "win32", "win64"};
  // The platform is everything before the first dash: mac_arm-121.0.6167.85 splits into mac_arm
  // and 121.0.6167.85 and passes, while downloads has no dash and fails.
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view platform = name.substr(0, dash);
  if (std::find(std::begin(kPlatforms), std::end(kPlatforms), platform) == std::end(kPlatforms)) return false;
  const std::string_view build = name.substr(dash + 1);
  // The build part needs at least one digit, so an empty one, as in mac-, or an all-letter one is
  // refused.
  bool digit = false;
  for (char c : build) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '.' && c != '_') return false;
    digit = digit || (c >= '0' && c <= '9');
  }
  return digit;
}

// A candidate build: its full path and the build folder's own change time, by which builds are
// ordered.
struct build {
  std::string path;
  platform::fileTime mtime;
};

// All but the newest build of each browser in `folder`, leaving any build a
// running program was started from.
void puppeteerOld(scanner& scan, const std::string& folder) {
  // Deleting happens only inside a folder named absolutely; a relative
  // override would name a different folder depending on where tarn runs.
  if (!isAbsPath(folder)) return;
  // Full paths of the builds to delete, gathered across every browser folder.
  std::vector<std::string> chosen;
  int64_t total = 0;
  // Only folders count as browsers; no times are needed at this level, while the build level asks
  // for them.
  for (const platform::dirEntry& browser : listFolder(folder, /*statFolders=*/false)) {
    if (browser.kind != platform::fileKind::folder) continue;
    const std::string browserPath = joinPath(folder, browser.name);
    std::vector<build> builds;
    for (const platform::dirEntry& e : listFolder(browserPath, /*statFolders=*/true)) {
      // Links, entries without times and other names are neither candidates nor ever the newest,
      // so a newer unrelated folder cannot make a real build look old.
      if (e.kind != platform::fileKind::folder || !e.hasStat || !looksLikeBrowserBuild(e.name)) continue;
      builds.push_back({joinPath(browserPath, e.name), e.stat.mtime});
    }
    // Newest first by the build folder's own time, not its contents'; builds with equal times may
    // come out in either order.
    std::sort(builds.begin(), builds.end(), [](const build& a, const build& b) { return b.mtime < a.mtime; });
    // Index 0, the newest, always stays, so a browser with a single build offers nothing.
    for (size_t i = 1; i < builds.size(); i++) {
      // A build a process runs from stays and its bytes are not counted; skipping it does not keep
      // any other build in its place.
      if (runsFrom(scan.procs, builds[i].path)) continue;
      chosen.push_back(builds[i].path);
      total += sizeOf(builds[i].path).bytes;
    }
  }
  // No item at all when nothing qualifies, including a missing or empty folder.
  if (chosen.empty()) return;
  // The command shows the folder in ~ form against home, as in ~/.cache/puppeteer.
  scan.item({.ID = "puppeteer-old",
          .Title = std::to_string(chosen.size()) + " old Puppeteer browser downloads",
          .Why = "Keeps the newest of each browser.",
          .Kind = std::string(kinds::redownload),
          .Bytes = total,
          .Auto = true,
          .Cmd = "delete old builds in " + tilde(folder, scan.home),
          .action = removeEach(folder, chosen)});
}

}  // namespace

// For each table row in order, resolves the path, skips it when missing and adds a source measured
// by walk; afterwards offers old Puppeteer builds from that row's path.
void scanner::toolCaches() {
  std::string puppeteerFolder;
  for (const toolCacheDef& def : toolCacheDefs()) {
    const std::string path = cachePath(def, home);
    // Taken before the existence check, so puppeteerOld always gets the row's path and handles a
    // missing or relative one itself.
    if (def.id == "puppeteer") puppeteerFolder = path;
    if (!exists(path)) continue;
    const treeSize size = walk(path, def.wantPrivate, nullptr);
    // With 151,000,000 bytes of which 1,000,000 are private, 150,000,000 are shared, over the
    // limit, so Shown is the full 151,000,000; rows without wantPrivate never show.
    const bool showShared = def.wantPrivate && size.bytes - size.privateBytes > kSharedShowOver;
    // Bytes is always the private part; Shown stays 0 unless the shared part was large.
    source({.ID = std::string(def.id),
            .Label = std::string(def.label),
            .Path = path,
            .Bytes = size.privateBytes,
            .Shown = showShared ? size.bytes : 0,
            .Kind = std::string(def.kind),
            .Note = std::string(def.note)});
  }
  puppeteerOld(*this, puppeteerFolder);
}

}  // namespace tarn
