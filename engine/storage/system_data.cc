/*
 * Measures the parts that make up System Data. systemParts sizes the system-wide folders in one
 * batch: the per-user temporary and cache folders, the /Library children, the system logs and a
 * few fixed locations. It books those bytes under the credits system, developer and documents.
 * systemItemsFromHome then adds the home Library parts from totals the scan already holds and
 * orders all items by size. Every item is built from one row of kParts.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include "base/paths.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "runtime/local_snapshots.h"
#include "storage/storage_scan.h"
#include "storage/volumes.h"

namespace tarn {

namespace {

// Bounds each getconf call, so one that hangs delays the scan by at most three seconds per name.
constexpr duration kGetconfTimeout = std::chrono::seconds(3);

// The parts of System Data, in the order they are added (and so listed
// among parts of equal size).
struct partDef {
  std::string_view id;
  std::string_view label;
  std::string_view kind;
  std::string_view note;
};

// Each value indexes kParts, so this enum and the array must list the parts in the same order.
enum partIndex : int {
  kDarwinFolders,
  kSharedCaches,
  kSystemLogs,
  kMacOSUpdates,
  kSharedAppData,
  kIOSBackups,
  kAppCaches,
  kAppData,
  kAppContainers,
  kUserLogs,
  kOtherLibrary,
  kPurgeable,
};

constexpr std::array<partDef, 12> kParts = {{
    {"darwin-folders", "Temporary files and caches", kinds::rebuild,
     "What apps keep in /private/var/folders. macOS clears old temporary files on its own; quitting and "
     "reopening big apps frees more."},
    {"shared-caches", "Shared caches", kinds::rebuild,
     "Caches for every user on this Mac. Apps and macOS rebuild what they need."},
    {"system-logs", "System logs", kinds::leftover,
     "Logs macOS and apps write for every user. macOS rotates most of them; old ones are only useful when "
     "reporting a problem."},
    {"macos-updates", "Downloaded macOS updates", kinds::redownload,
     "Updates macOS downloaded and hasn't installed yet. Installing them, or letting macOS discard them, "
     "clears this."},
    {"shared-app-data", "Shared app data", kinds::yours,
     "Drivers, plug-ins, fonts and app data installed for every user. Remove an app with its own "
     "uninstaller to clear its part."},
    {"ios-backups", "iPhone and iPad backups", kinds::yours,
     "Full device backups. Delete old ones from Finder (select the device, Manage Backups) or keep them if "
     "this Mac is your only backup."},
    {"app-caches", "App caches", kinds::rebuild,
     "Apps rebuild these as needed. Clearing one is safe while its app is closed."},
    {"app-data", "App data", kinds::yours,
     "Settings, databases and downloads apps keep for you. The Apps tab shows it per app."},
    {"app-containers", "App containers", kinds::yours,
     "Sandboxed apps keep their data here. Removing an app with its data clears its container."},
    {"user-logs", "Your logs", kinds::leftover, "Logs apps write for you. Only useful when reporting a problem."},
    {"other-library", "Other Library data", kinds::yours,
     "Everything else apps and macOS keep in your Library: keychains, mail rules, Spotlight data, "
     "settings."},
    {"purgeable", "Purgeable space", kinds::leftover,
     "Space macOS frees by itself when it needs room: local snapshots, and caches and downloads it can "
     "fetch again. Finder counts it as available."},
}};

// Appends the part when it holds anything; returns the bytes added.
int64_t addPart(SystemData& data, partIndex part, int64_t bytes, std::string path) {
  // Zero or negative sizes add no item and return 0, so callers can add the result to a total
  // without checking it.
  if (bytes <= 0) return 0;
  const partDef& def = kParts[part];
  Source item;
  item.ID = def.id;
  item.Label = def.label;
  item.Path = std::move(path);
  item.Bytes = bytes;
  item.Kind = def.kind;
  item.Note = def.note;
  data.Items.push_back(std::move(item));
  return bytes;
}

}  // namespace

std::vector<std::string> storageScan::perUserFolders() const {
  std::vector<std::string> out;
  // When root is set, getconf is not asked at all, and the darwin part stays empty.
  if (!root.empty()) return out;
  for (const char* name : {"DARWIN_USER_TEMP_DIR", "DARWIN_USER_CACHE_DIR"}) {
    commandOutput r = run(kGetconfTimeout, "", "getconf", {name});
    // A failed or blank getconf answer only leaves that folder out; the other name is still tried.
    if (r.err) continue;
    const std::string_view folder = trimSpace(r.out);
    if (!folder.empty()) out.push_back(cleanPath(folder));
  }
  return out;
}

std::vector<Snapshot> storageScan::localSnapshots() const {
  if (!useDiskTools) return {};
  return tarn::localSnapshots();
}

systemPhase storageScan::systemParts() {
  systemPhase phase;
  SystemData& data = phase.data;
  if (useDiskTools) data.Volumes = apfsVolumes(home);
  data.Snapshots = localSnapshots();

  const std::vector<std::string> perUser = perUserFolders();
  const std::string lib = sys("/Library");
  std::vector<std::string> children;
  {
    platform::dirListing listing = platform::readDirAttrs(lib, /*followLink=*/true);
    for (const platform::dirEntry& e : listing.entries) children.push_back(e.name);
    // Sorting gives the /Library children a fixed order, so the sizes and the tie order of items
    // do not depend on how the directory happens to be listed.
    std::sort(children.begin(), children.end());
  }
  const std::string varLog = sys("/private/var/log");
  std::vector<std::string> paths = perUser;
  for (const std::string& child : children) paths.push_back(joinPath(lib, child));
  for (const char* p : {"/private/var/log", "/opt/homebrew", "/usr/local", "/Users/Shared"}) paths.push_back(sys(p));
  // sizes lines up one to one with paths, and the reads below walk it with `at` in the same order,
  // so any path added here needs a matching read there. Example: two per-user folders and the
  // children Caches and Logs give eight sizes. Sizes 0 and 1 go to darwin, 2 to Caches, 3 to Logs,
  // and 4 to 7 to the four fixed paths.
  const std::vector<int64_t> sizes = measureTrees(paths);

  size_t at = 0;
  int64_t darwin = 0;
  for (; at < perUser.size(); at++) darwin += sizes[at];
  int64_t sharedCaches = 0, libraryLogs = 0, updates = 0, developer = 0, otherShared = 0;
  for (const std::string& child : children) {
    const int64_t b = sizes[at++];
    if (child == "Caches") {
      sharedCaches += b;
    } else if (child == "Logs") {
      libraryLogs += b;
    } else if (child == "Updates") {
      updates += b;
    } else if (child == "Developer") {
      developer += b;
    } else {
      otherShared += b;
    }
  }
  const int64_t logs = sizes[at++], homebrew = sizes[at++], usrLocal = sizes[at++], shared = sizes[at++];

  // operator[] creates a zero entry when the key is missing. Through the reference, the system
  // credit gains only the bytes each addPart actually listed.
  int64_t& system = phase.credits["system"];
  // Both per-user folders become one item, whose path is the parent of the first folder.
  system += addPart(data, kDarwinFolders, darwin, perUser.empty() ? "" : dirName(perUser[0]));
  system += addPart(data, kSharedCaches, sharedCaches, joinPath(lib, "Caches"));
  system += addPart(data, kSystemLogs, logs + libraryLogs, varLog);
  system += addPart(data, kMacOSUpdates, updates, joinPath(lib, "Updates"));
  system += addPart(data, kSharedAppData, otherShared, lib);
  // /Library/Developer, /opt/homebrew and /usr/local are credited to developer, and /Users/Shared
  // to documents; none of them gets an item here.
  phase.credits["developer"] += developer + homebrew + usrLocal;
  phase.credits["documents"] += shared;
  return phase;
}

void storageScan::systemItemsFromHome(SystemData& data, int64_t purgeable) {
  const std::string lib = joinPath(home, "Library");
  int64_t backups = 0;
  // A missing MobileSync entry leaves the backups at zero.
  if (auto it = folders.find(joinPath({lib, "Application Support", "MobileSync"})); it != folders.end()) {
    backups = it->second.Bytes;
  }
  auto total = [&](const char* name) {
    auto it = libSystem.find(name);
    return it == libSystem.end() ? int64_t{0} : it->second;
  };
  int64_t other = 0;
  // Other Library data is every libSystem entry except the five that get their own items below.
  for (const auto& [name, b] : libSystem) {
    if (name != "Caches" && name != "Application Support" && name != "Containers" && name != "Group Containers" &&
        name != "Logs") {
      other += b;
    }
  }
  addPart(data, kIOSBackups, backups, joinPath({lib, "Application Support", "MobileSync", "Backup"}));
  addPart(data, kAppCaches, total("Caches"), joinPath(lib, "Caches"));
  // Backups live inside Application Support, so they are subtracted to avoid counting them twice.
  // For example, 40 GB of Application Support holding 15 GB of backups is listed as 25 GB of app
  // data.
  addPart(data, kAppData, total("Application Support") - backups, joinPath(lib, "Application Support"));
  // Containers and Group Containers become one item, whose path names only Containers.
  addPart(data, kAppContainers, total("Containers") + total("Group Containers"), joinPath(lib, "Containers"));
  addPart(data, kUserLogs, total("Logs"), joinPath(lib, "Logs"));
  addPart(data, kOtherLibrary, other, lib);
  addPart(data, kPurgeable, purgeable, "");
  // Sorts every item in data, including any added before this call, largest first.
  std::stable_sort(data.Items.begin(), data.Items.end(),
                   [](const Source& a, const Source& b) { return a.Bytes > b.Bytes; });
}

}  // namespace tarn
