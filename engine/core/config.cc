/*
 * Reads, writes and edits the user's JSON settings, and names the config and state folders from
 * the XDG variables or the home folder. loadConfig starts from the defaults, takes the fields the
 * file gives and falls back field by field for values of zero or less. A missing file is written
 * with defaults, while an unparsable or mistyped file is left untouched and ignored.
 * setConfigValue loads, changes one field and saves, and cmdConfig wraps it for the command line,
 * printing the path and the resulting settings.
 */
#include "core/config.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/files.h"
#include "core/json_read.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/run.h"
#include "core/term.h"

namespace tarn {

// These keys must match the names loadConfig reads; a key renamed in only one place would fall
// back to its default on load.
void writeJSON(jsonWriter& w, const Config& c) {
  w.beginObject();
  w.field("floor_gb", c.FloorGB);
  w.field("go_cache_cap_gb", c.GoCacheCapGB);
  w.field("worktree_idle_days", c.WorktreeIdleDays);
  w.field("temp_leftover_hours", c.TempLeftoverHours);
  w.field("repo_roots", c.RepoRoots);
  w.endObject();
}

// Only the repository roots are filled in here; the numeric defaults come from Config itself. With
// no home folder the roots become bare relative names.
Config defaultConfig() {
  Config c;
  const std::string home = homeDir();
  for (const char* name : {"Desktop", "Quorvel", "Developer", "Projects", "code", "src", "dev",
                           "work", "repos", "GitHub"}) {
    c.RepoRoots.push_back(joinPath(home, name));
  }
  return c;
}

std::string configDir() {
  const std::string xdg = envOr("XDG_CONFIG_HOME", "");
  // An empty XDG_CONFIG_HOME counts as unset.
  if (!xdg.empty()) return joinPath(xdg, "tarn");
  return joinPath({homeDir(), ".config", "tarn"});
}

std::string configPath() { return joinPath(configDir(), "config.json"); }

std::string stateDir() {
  const std::string xdg = envOr("XDG_STATE_HOME", "");
  if (!xdg.empty()) return joinPath(xdg, "tarn");
  return joinPath({homeDir(), ".local", "state", "tarn"});
}

// Gigabytes are decimal: 60 gives 60000000000, and 1.5e-9 gives 1.5 bytes, truncated to 1.
int64_t floorBytes(double floorGB) {
  const double bytes = floorGB * 1e9;
  // int64 max is not exactly representable; anything at or past 2^63 saturates.
  if (!(bytes < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
  if (bytes <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(bytes);
}

Config loadConfig() {
  const Config defaults = defaultConfig();
  auto text = readWholeFile(configPath());
  // Any read failure writes the defaults out; a failed save is ignored and the defaults are still
  // returned.
  if (!text.ok()) {
    (void)saveConfig(defaults);
    return defaults;
  }
  auto parsed = parseJSON(*text);
  if (!parsed.ok()) return defaults;
  Config c = defaults;
  const json& v = *parsed;
  // A file holding JSON null keeps every default.
  if (!v.is_null()) {
    // One field of the wrong type, such as "80" as a string, rejects the whole file rather than
    // just that field.
    if (!v.is_object() || !readField(v, "floor_gb", c.FloorGB) ||
        !readField(v, "go_cache_cap_gb", c.GoCacheCapGB) ||
        !readField(v, "worktree_idle_days", c.WorktreeIdleDays) ||
        !readField(v, "temp_leftover_hours", c.TempLeftoverHours) ||
        !readField(v, "repo_roots", c.RepoRoots)) {
      return defaults;
    }
  }
  // Values of zero or less fall back one field at a time, so {"floor_gb": -5, "go_cache_cap_gb":
  // 12} keeps 12 but restores the floor.
  if (c.FloorGB <= 0) c.FloorGB = defaults.FloorGB;
  if (c.GoCacheCapGB <= 0) c.GoCacheCapGB = defaults.GoCacheCapGB;
  if (c.WorktreeIdleDays <= 0) c.WorktreeIdleDays = defaults.WorktreeIdleDays;
  if (c.TempLeftoverHours <= 0) c.TempLeftoverHours = defaults.TempLeftoverHours;
  if (c.RepoRoots.empty()) c.RepoRoots = defaults.RepoRoots;
  return c;
}

error saveConfig(const Config& c) {
  const std::string dir = configDir();
  if (error err = makeDirs(dir, 0755)) return err;
  const std::string path = configPath();
  mode_t mode = 0644;
  struct stat st;
  // An existing file keeps its permission bits across the replace; a new one gets 0644.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return replaceFile(path, encodeIndented(c), mode);
}

settingResult setConfigValue(std::string_view name, double value) {
  settingResult res;
  // Loaded first, so res.config holds the current settings even when an error is returned.
  res.config = loadConfig();
  // The value is checked before the name, so an unknown name with a NaN value reports the value
  // error.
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

void cmdConfig(const std::vector<std::string>& words) {
  Config c;
  if (words.size() == 2) {
    // Text that is no number fails the same check as a number of 0 or less.
    const settingResult res = setConfigValue(words[0], parseFloat(words[1]).value_or(std::nan("")));
    if (res.err) {
      std::fprintf(stderr, "tarn: %s\n", res.err.message().c_str());
      // A failed save exits with 1, and a bad name or value exits with 2.
      std::exit(res.saveFailed ? 1 : 2);
    }
    c = res.config;
  } else {
    c = loadConfig();
  }
  std::printf("%s\n%s", muted(tilde(configPath(), homeDir())).c_str(), encodeIndented(c).c_str());
  std::fflush(stdout);
}

}  // namespace tarn
