/*
 * Finds data left in the home Library by apps no longer present: support-folder entries named
 * after a bundle id that no installed app or its vendor has. The installed set joins Spotlight's
 * application bundle ids with the scanned apps' ids, all lower-cased, after appSupport has run
 * over those apps. Matches are grouped by lower-case id, sized by walking them, filtered by
 * kMinLeftoverBytes and ranked largest first.
 */
#include "storage/leftovers.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/paths.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "storage/app_names.h"
#include "storage/app_support.h"
#include "storage/large_files.h"
#include "storage/storage_scan.h"
#include "storage/strings.h"

namespace tarn {

namespace {

constexpr duration kMdfindTimeout = std::chrono::seconds(15);

// The bundle id an entry of a support folder is named after: the name
// without the first of the folder's suffixes it ends with, or the name
// itself where the folder files entries under the bare id. Empty when the
// name fits neither.
std::string idOfEntry(std::string_view name, const supportDir& dir) {
  // Suffixes are tried in order, an empty one only allowing bare names; with ".plist" listed,
  // "com.x.y.plist" gives "com.x.y" and a name of just ".plist" gives nothing.
  bool bare = false;
  for (std::string_view suffix : dir.suffixes) {
    if (suffix.empty()) {
      bare = true;
    } else if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return std::string(name.substr(0, name.size() - suffix.size()));
    }
  }
  return bare ? std::string(name) : std::string();
}

// Ids of the system's own data and of shared app groups, never an app's.
bool systemOrGroupID(std::string_view low) {
  // "com.apple." counts anywhere in the id, not only at its start.
  return low.find("com.apple.") != std::string_view::npos || low.starts_with("group.") ||
         low.starts_with("systemgroup.");
}

}  // namespace

std::set<std::string> bundleIDsFromListing(std::string_view text) {
  static constexpr std::string_view kKey = "kMDItemCFBundleIdentifier = ";
  std::set<std::string> ids;
  for (std::string_view line : splitAt(text, '\n')) {
    const size_t at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    const std::string_view id = trimSpace(line.substr(at + kKey.size()));
    // "(null)" marks a bundle without an identifier.
    if (id.empty() || id == "(null)") continue;
    ids.insert(lowerASCII(id));
  }
  return ids;
}

std::set<std::string> installedBundleIDs(bool spotlight) {
  if (!spotlight) return {};
  commandOutput r = run(kMdfindTimeout, "", "mdfind",
                        {"-attr", "kMDItemCFBundleIdentifier", "kMDItemContentType == \"com.apple.application-bundle\""});
  // Without Spotlight's answer only the scanned apps' ids count as installed.
  if (r.err) return {};
  return bundleIDsFromListing(r.out);
}

std::vector<AppLeftover> storageScan::findLeftovers(std::vector<App>& apps) {
  appSupport(apps);

  std::set<std::string> installed = installedBundleIDs(useSpotlight);
  for (const App& app : apps) {
    if (!app.BundleID.empty()) installed.insert(lowerASCII(app.BundleID));
  }
  std::set<std::string> vendors;
  // An entry whose vendor has any installed app is kept out as well.
  for (const std::string& id : installed) vendors.insert(vendorOf(id));

  std::map<std::string, AppLeftover> groups;  // by lower-case id
  const std::string lib = joinPath(home, "Library");
  for (const supportDir& dir : supportDirs) {
    // The kContainersDir folder is read only when fda is set.
    if (dir.folder == kContainersDir && !fda) continue;
    const std::string folder = joinPath(lib, dir.folder);
    platform::dirListing listing = platform::readDirAttrs(folder);
    // Sorted so the first entry of a group, which sets its Name and the id's case, is the same
    // from run to run.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const platform::dirEntry& a, const platform::dirEntry& b) { return a.name < b.name; });
    for (const platform::dirEntry& e : listing.entries) {
      const std::string id = idOfEntry(e.name, dir);
      if (id.empty() || !isLeftoverID(id)) continue;
      const std::string low = lowerASCII(id);
      if (systemOrGroupID(low) || installed.count(low) != 0 || vendors.count(vendorOf(low)) != 0) continue;
      auto [it, fresh] = groups.try_emplace(low);
      AppLeftover& group = it->second;
      if (fresh) {
        group.Name = appNameFromID(id);
        group.BundleID = id;
      }
      const std::string path = joinPath(folder, e.name);
      group.Bytes += sizeFromWalk(path);
      group.Paths.push_back(path);
    }
  }

  std::vector<AppLeftover> out;
  for (auto& [low, group] : groups) {
    // Small groups drop out before ranking; ties go by id so the order is stable.
    if (group.Bytes < kMinLeftoverBytes) continue;
    std::sort(group.Paths.begin(), group.Paths.end());
    out.push_back(std::move(group));
  }
  std::sort(out.begin(), out.end(), [](const AppLeftover& a, const AppLeftover& b) {
    return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.BundleID < b.BundleID;
  });
  if (out.size() > kMaxLeftovers) out.resize(kMaxLeftovers);
  return out;
}

}  // namespace tarn
