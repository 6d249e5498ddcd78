#include "runtime/config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/json_fields.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/file_cache.h"
#include "runtime/files.h"
#include "runtime/run.h"
#include "platform/fs.h"

namespace tarn {

namespace {

constexpr auto configFields = [](auto& c, auto&& field) {
  field("floor_gb", c.FloorGB);
  field("go_cache_cap_gb", c.GoCacheCapGB);
  field("worktree_idle_days", c.WorktreeIdleDays);
  field("temp_leftover_hours", c.TempLeftoverHours);
  field("repo_roots", c.RepoRoots);
};

}  // namespace

void writeJSON(jsonWriter& w, const Config& c) { writeFields(w, c, configFields); }

Config defaultConfig(const std::string& home) {
  Config c;
  for (const char* name : {"Desktop", "Quorvel", "Developer", "Projects", "code", "src", "dev",
                           "work", "repos", "GitHub"}) {
    c.RepoRoots.push_back(joinPath(home, name));
  }
  return c;
}

tarnFolders foldersOf(const environment& env) {
  tarnFolders f;
  f.home = env.home;
  f.configDir = !env.xdgConfigHome.empty() ? joinPath(env.xdgConfigHome, "tarn")
                                           : joinPath({env.home, ".config", "tarn"});
  f.stateDir = !env.xdgStateHome.empty() ? joinPath(env.xdgStateHome, "tarn")
                                         : joinPath({env.home, ".local", "state", "tarn"});
  return f;
}

namespace {

std::mutex gFoldersMu;
std::optional<tarnFolders> gFolders;  // guarded by gFoldersMu

}  // namespace

tarnFolders foldersInUse() {
  {
    std::lock_guard<std::mutex> hold(gFoldersMu);
    if (gFolders) return *gFolders;
  }
  return foldersOf(readEnvironment());
}

std::optional<tarnFolders> useFolders(std::optional<tarnFolders> f) {
  std::lock_guard<std::mutex> hold(gFoldersMu);
  std::swap(f, gFolders);
  return f;
}

Config defaultConfig() { return defaultConfig(foldersInUse().home); }

std::string configDir() { return foldersInUse().configDir; }

std::string configPath() { return joinPath(configDir(), "config.json"); }

std::string stateDir() { return foldersInUse().stateDir; }

int64_t floorBytes(double floorGB) {
  const double bytes = floorGB * 1e9;
  // int64 max is not exactly representable; anything at or past 2^63 saturates.
  if (!(bytes < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
  if (bytes <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(bytes);
}

namespace {

// The most config.json may hold; a larger file counts as unreadable.
constexpr size_t kConfigCap = 1 << 20;

// What config.json holds: nullopt when there is none, an error ("<path>:
// <reason>") when it exists but cannot be read or decoded. Keys are decoded
// one by one in the order the file writes them, each over what came before
// (so of "floor_gb" and "FLOOR_GB" the last wins, as of two "floor_gb"),
// keys matched without regard to letter case, unknown keys ignored, null
// leaving a value as it was; a value of the wrong type fails the whole file.
errorOr<std::optional<Config>> readConfigFile(const std::string& path, const Config& defaults) {
  auto text = readRegularFile(path, kConfigCap, /*followLink=*/false);
  if (!text.ok()) return text.err();
  if (!text->has_value()) return std::optional<Config>();
  std::vector<std::string> keys;
  auto parsed = parseJSON(**text, &keys);
  if (!parsed.ok()) return error(path + ": " + parsed.err().message());
  const jsonValue& v = *parsed;
  Config c = defaults;
  if (v.isNull()) return std::optional<Config>(c);
  if (!v.isObject()) return error(path + ": the settings are not a JSON object");
  for (const std::string& key : keys) {
    const jsonValue& value = *v.find(key);  // each key read was kept
    std::string wrongType;
    configFields(c, [&](std::string_view name, auto& setting) {
      if (!equalFold(key, name) || readValue(value, setting)) return;
      wrongType = std::is_same_v<std::decay_t<decltype(setting)>, double> ? " is not a number" : " is not a list of folders";
    });
    if (!wrongType.empty()) return error(path + ": " + key + wrongType);
  }
  return std::optional<Config>(c);
}

// Values of zero or less fall back to their defaults, one by one.
Config withFallbacks(Config c, const Config& defaults) {
  if (c.FloorGB <= 0) c.FloorGB = defaults.FloorGB;
  if (c.GoCacheCapGB <= 0) c.GoCacheCapGB = defaults.GoCacheCapGB;
  if (c.WorktreeIdleDays <= 0) c.WorktreeIdleDays = defaults.WorktreeIdleDays;
  if (c.TempLeftoverHours <= 0) c.TempLeftoverHours = defaults.TempLeftoverHours;
  if (c.RepoRoots.empty()) c.RepoRoots = defaults.RepoRoots;
  return c;
}

error writeInDir(const std::string& dir, std::string_view name, std::string_view text, bool replace) {
  if (error err = makeDirs(dir, 0755)) return err;
  platform::uniqueFd folder;
  if (int err = platform::openFolder(platform::kCwd, dir.c_str(), &folder, /*followLink=*/true)) {
    return error::fromErrno("open " + dir, err);
  }
  uint32_t mode = 0644;
  platform::fileStat st;
  if (platform::statAt(folder.get(), std::string(name).c_str(), &st) == 0) mode = st.mode & 07777;
  return replace ? replaceFileAt(folder.get(), dir, name, text, mode)
                 : createFileAt(folder.get(), dir, name, text, mode);
}

error writeConfigFile(const std::string& dir, const Config& c, bool replace) {
  return writeInDir(dir, "config.json", encodeIndented(c), replace);
}

error cannotRead(const error& why) { return error("cannot read " + why.message() + "; fix or remove it"); }

// config.json of `f`, kept in `kept` while the file is unchanged. The
// defaults name folders of the home folder, so both paths make the key.
Config loadKept(const tarnFolders& f, fileCache<Config>& kept) {
  const std::string path = joinPath(f.configDir, "config.json");
  const std::string key = path + '\0' + f.home;
  const platform::fileTime readAt = fileClockNow();
  const std::optional<fileVersion> version = regularFileVersion(platform::kCwd, path);
  if (version) {
    if (std::shared_ptr<const Config> c = kept.find(key, *version)) return *c;
  }
  const Config defaults = defaultConfig(f.home);
  auto file = readConfigFile(path, defaults);
  // A file that exists but cannot be read or decoded is the user's to fix:
  // it is left alone, and this run uses the defaults.
  if (!file.ok()) return defaults;
  if (!file->has_value()) {
    (void)writeConfigFile(f.configDir, defaults, /*replace=*/false);
    return defaults;
  }
  Config c = withFallbacks(**file, defaults);
  if (version) kept.keep(key, *version, readAt, c);
  return c;
}

}  // namespace

Config configSource::current() const { return loadKept(folders_, kept_); }

Config loadConfig() {
  static fileCache<Config> kept;
  return loadKept(foldersInUse(), kept);
}

error saveConfig(const Config& c) {
  const tarnFolders f = foldersInUse();
  auto file = readConfigFile(joinPath(f.configDir, "config.json"), defaultConfig(f.home));
  if (!file.ok()) return cannotRead(file.err());
  return writeConfigFile(f.configDir, c, /*replace=*/true);
}

error writeInConfigDir(std::string_view name, std::string_view text, bool replace) {
  return writeInDir(configDir(), name, text, replace);
}

settingResult setConfigValue(std::string_view name, double value) {
  settingResult res;
  res.config = loadConfig();
  if (!std::isfinite(value) || value <= 0) {
    res.err = error("the value must be a positive number");
    return res;
  }
  Config c = res.config;
  if (name == "floor") {
    c.FloorGB = value;
  } else if (name == "go-cache") {
    c.GoCacheCapGB = value;
  } else if (name == "idle-days") {
    c.WorktreeIdleDays = value;
  } else if (name == "temp-hours") {
    c.TempLeftoverHours = value;
  } else {
    res.err = error("settings are floor, go-cache, idle-days and temp-hours");
    return res;
  }
  if (error err = saveConfig(c)) {
    res.err = err;
    res.saveFailed = true;
    return res;
  }
  res.config = std::move(c);
  return res;
}

}  // namespace tarn
