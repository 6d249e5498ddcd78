#include "storage/app_support.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/paths.h"
#include "platform/fs.h"
#include "storage/storage_scan.h"

namespace tarn {

const std::array<supportDir, 8> supportDirs = {{
    {"Application Support", {""}, true},
    {"Caches", {""}, true},
    {"Containers", {""}, false},
    {"Preferences", {".plist"}, false},
    {"Saved Application State", {".savedState"}, false},
    {"HTTPStorages", {"", ".binarycookies"}, false},
    {"WebKit", {""}, false},
    {"Logs", {""}, true},
}};

namespace {

// A name that stays one entry of the folder it is joined to.
bool safeEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !hasNulByte(name);
}

// The number of "/" in `path` relative to `home`, as far as lexical
// cleaning tells.
size_t depthBelow(std::string_view path, std::string_view home) {
  std::string_view rel = path;
  if (home != "." && inside(path, home)) {
    rel = path.size() == home.size() ? std::string_view() : path.substr(home == "/" ? 1 : home.size() + 1);
  }
  return static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
}

}  // namespace

std::vector<std::string> supportPaths(std::string_view lib, bool fda, std::string_view bundleID,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> out;
  auto add = [&](std::string path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  };
  for (const supportDir& dir : supportDirs) {
    if (dir.folder == kContainersDir && !fda) continue;
    if (!bundleID.empty()) {
      for (std::string_view suffix : dir.suffixes) {
        const std::string entry = std::string(bundleID) + std::string(suffix);
        if (safeEntryName(entry)) add(joinPath({lib, dir.folder, entry}));
      }
    }
    if (!dir.byName) continue;
    for (const std::string& name : names) {
      if (!safeEntryName(name)) continue;
      add(joinPath({lib, dir.folder, name}));
      const size_t space = name.find(' ');
      if (space == std::string::npos) continue;
      const std::string_view first = std::string_view(name).substr(0, space);
      const std::string_view second = std::string_view(name).substr(space + 1);
      if (first.size() >= 3 && second.size() >= 3 && safeEntryName(first) && safeEntryName(second)) {
        add(joinPath({lib, dir.folder, first, second}));
      }
    }
  }
  return out;
}

std::vector<std::string> storageScan::supportPaths(std::string_view bundleID,
                                                   const std::vector<std::string>& names) const {
  return tarn::supportPaths(joinPath(home, "Library"), fda, bundleID, names);
}

int64_t storageScan::sizeFromWalk(const std::string& path) {
  if (auto it = folders.find(path); it != folders.end()) return it->second.Bytes;
  platform::fileStat st;
  if (platform::statAt(platform::kCwd, path.c_str(), &st) != 0) return 0;
  if (st.kind == platform::fileKind::folder) {
    // The walk credits folders down to three levels below the home folder;
    // one it reached there and did not credit holds nothing it counted.
    return depthBelow(path, home) >= 3 ? measureTree(path) : 0;
  }
  if (st.kind == platform::fileKind::regular) return st.blocks * 512;
  return 0;
}

void storageScan::appSupport(std::vector<App>& apps) {
  std::vector<std::vector<std::string>> candidates(apps.size());
  std::set<std::string> all;
  for (size_t i = 0; i < apps.size(); i++) {
    auto names = appNames.find(apps[i].Path);
    static const std::vector<std::string> kNoNames;
    candidates[i] = supportPaths(apps[i].BundleID, names == appNames.end() ? kNoNames : names->second);
    all.insert(candidates[i].begin(), candidates[i].end());
  }
  std::map<std::string, int64_t> size;
  for (const std::string& path : all) size[path] = sizeFromWalk(path);

  // One app's candidate can lie inside another's: "Foo Bar" looks in
  // Application Support/Foo/Bar, "Foo" in Application Support/Foo. The
  // bytes of the inner folder count for the inner candidate only, so a
  // candidate's own share is its size less the outermost candidates below
  // it. Paths below a folder share the prefix folder + "/", so they sort
  // together.
  std::map<std::string, int64_t> own;
  for (const std::string& path : all) {
    int64_t share = size[path];
    const std::string prefix = path + "/";
    std::vector<std::string_view> outer;
    for (auto below = all.lower_bound(prefix); below != all.end() && below->starts_with(prefix); ++below) {
      const bool nested = std::any_of(outer.begin(), outer.end(), [&](std::string_view o) {
        return inside(*below, o);
      });
      if (nested) continue;
      outer.push_back(*below);
      share -= size[*below];
    }
    own[path] = std::max<int64_t>(share, 0);
  }
  for (size_t i = 0; i < apps.size(); i++) {
    for (const std::string& path : candidates[i]) apps[i].Support += own[path];
  }
}

}  // namespace tarn
