#include <algorithm>
#include <atomic>
#include <set>

#include "base/paths.h"
#include "runtime/proc.h"
#include "runtime/size.h"
#include "runtime/task_group.h"
#include "platform/fs.h"
#include "storage/app_names.h"
#include "storage/large_files.h"
#include "storage/plist.h"
#include "storage/storage_scan.h"

namespace tarn {

namespace {

// Info.plist reads (and binary conversions) at once.
constexpr size_t kDescribeWorkers = 8;

// An access this close to the executable's creation or last change is the
// install or update touching it, not a launch.
constexpr int64_t kLaunchSlackNanos = 60'000'000'000;

// Names that an app's support folders may be filed under: at least three
// bytes, no build-setting placeholder, no path separator, each once.
std::vector<std::string> supportNames(const std::vector<std::string>& candidates) {
  std::vector<std::string> kept;
  for (const std::string& c : candidates) {
    if (c.size() < 3 || c.find("$(") != std::string::npos || c.find('/') != std::string::npos) continue;
    if (std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(c);
  }
  return kept;
}

std::string withoutAppSuffix(std::string_view name) {
  if (name.ends_with(".app")) name.remove_suffix(4);
  return std::string(name);
}

// Nanoseconds since the epoch, wide enough for any time a file can carry.
__int128 nanosOf(const platform::fileTime& t) { return static_cast<__int128>(t.sec) * 1'000'000'000 + t.nsec; }

std::vector<platform::dirEntry> sortedEntries(const std::string& folder, bool followLink) {
  platform::dirListing listing = platform::readDirAttrs(folder, followLink);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const platform::dirEntry& a, const platform::dirEntry& b) { return a.name < b.name; });
  return std::move(listing.entries);
}

}  // namespace

std::vector<App> storageScan::scanApps() {
  std::vector<App> apps;
  std::set<std::string> seen;
  auto found = [&](std::string path, bool system) {
    if (!seen.insert(path).second) return;
    App app;
    app.Path = std::move(path);
    app.System = system;
    apps.push_back(std::move(app));
  };
  // Bundles directly in a root and one folder level below it (Utilities).
  auto readRoot = [&](const std::string& root, bool system) {
    for (const platform::dirEntry& e : sortedEntries(root, /*followLink=*/true)) {
      const std::string path = joinPath(root, e.name);
      if (e.name.ends_with(".app")) {
        found(path, system);
        continue;
      }
      if (e.kind != platform::fileKind::folder || e.name.starts_with(".")) continue;
      for (const platform::dirEntry& inner : sortedEntries(path, /*followLink=*/false)) {
        if (inner.name.ends_with(".app")) found(joinPath(path, inner.name), system);
      }
    }
  };
  for (const std::string& root : appRoots) readRoot(root, /*system=*/false);
  for (const std::string& root : sysApps) readRoot(root, /*system=*/true);

  // A fixed set of workers, this thread among them, takes the bundles in
  // turn: conversions of binary property lists may each wait seconds.
  std::atomic<size_t> next{0};
  auto describeAll = [&] {
    for (size_t i; (i = next.fetch_add(1)) < apps.size();) {
      // A bundle that cannot be described keeps what it has, and the step
      // says so.
      if (error err = runCaught([&] { describeApp(apps[i]); })) {
        stepFailed("Applications", error(apps[i].Path + ": " + err.message()));
      }
    }
  };
  {
    taskGroup helpers;
    for (size_t w = 1; w < std::min(kDescribeWorkers, apps.size()); w++) {
      if (!helpers.tryStart(describeAll)) break;  // no thread to be had: fewer workers do the same work
    }
    describeAll();
    for (const taskFailure& f : helpers.wait()) stepFailed("Applications", f.err);
  }

  std::vector<std::string> unmeasured;
  unmeasured.reserve(apps.size());
  for (const App& app : apps) unmeasured.push_back(app.Bytes == 0 ? app.Path : "");
  const std::vector<int64_t> sizes = measureTrees(unmeasured);
  for (size_t i = 0; i < apps.size(); i++) {
    if (!unmeasured[i].empty()) apps[i].Bytes = sizes[i];
  }

  std::vector<std::string> paths;
  paths.reserve(apps.size());
  for (const App& app : apps) paths.push_back(app.Path);
  const std::map<std::string, timestamp> used = lastUsedDates(paths, useSpotlight);
  for (App& app : apps) {
    auto it = used.find(app.Path);
    app.LastUsed = it != used.end() ? it->second : launchedAt(app.Path);
  }

  const errorOr<procs> running = listProcs();
  for (App& app : apps) {
    app.Running = running.ok() && running->exeInside(app.Path);
    app.Bytes = std::max<int64_t>(app.Bytes, 0);
  }
  std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) { return a.Bytes > b.Bytes; });
  return apps;
}

void storageScan::describeApp(App& app) {
  const std::map<std::string, std::string> info = readPlistStrings(joinPath({app.Path, "Contents", "Info.plist"}));
  auto value = [&](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  app.BundleID = value("CFBundleIdentifier");
  const std::string folderName = withoutAppSuffix(baseName(app.Path));
  app.Name = cleanName(folderName);
  std::vector<std::string> names = supportNames({folderName, value("CFBundleName"), value("CFBundleDisplayName")});
  const std::string exec = value("CFBundleExecutable");
  {
    std::lock_guard<std::mutex> lock(accMu);
    appNames[app.Path] = std::move(names);
    if (!exec.empty() && exec.find('/') == std::string::npos && exec.find("$(") == std::string::npos) {
      appExec[app.Path] = exec;
    }
  }

  platform::fileStat st;
  if (platform::statAt(platform::kCwd, app.Path.c_str(), &st) == 0 && st.kind == platform::fileKind::symlink) {
    // A link into another place: not measured, and not the user's to remove.
    app.System = true;
    app.Bytes = -1;
    return;
  }
  app.AppStore = exists(joinPath({app.Path, "Contents", "_MASReceipt", "receipt"}));
  app.Installer = baseName(app.Path).starts_with("Install macOS") ||
                  app.BundleID.starts_with("com.apple.InstallAssistant");
}

timestamp storageScan::launchedAt(const std::string& bundle) {
  std::string exec;
  {
    std::lock_guard<std::mutex> lock(accMu);
    auto it = appExec.find(bundle);
    if (it == appExec.end()) return {};
    exec = it->second;
  }
  platform::fileTimes t;
  if (platform::statTimes(joinPath({bundle, "Contents", "MacOS", exec}), &t) != 0) return {};
  // A volume without creation times leaves the modification time to stand
  // for it.
  const __int128 access = nanosOf(t.access);
  const __int128 birth = nanosOf(t.hasBirth ? t.birth : t.modify);
  if (access - birth < kLaunchSlackNanos || access - nanosOf(t.modify) < kLaunchSlackNanos) return {};
  return timestamp::fromUnix(t.access.sec, t.access.nsec);
}

}  // namespace tarn
