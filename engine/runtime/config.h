#pragma once

// The user's settings in config.json, and where tarn keeps its files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "runtime/environment.h"
#include "runtime/file_cache.h"

namespace tarn {

struct Config {
  double FloorGB = 60;           // free space to keep, decimal GB
  double GoCacheCapGB = 8;       // Go build cache size before trimming is offered
  double WorktreeIdleDays = 7;   // days without use before an agent worktree is idle
  double TempLeftoverHours = 6;  // hours before a build or test temp folder is a leftover
  std::vector<std::string> RepoRoots;  // folders searched for git repositories
};

void writeJSON(jsonWriter& w, const Config& c);

// The defaults for a home folder; defaultConfig() for the home of the
// folders in use (useFolders).
Config defaultConfig(const std::string& home);
Config defaultConfig();

// Where tarn keeps its files.
struct tarnFolders {
  std::string home;       // the user's home folder, "" when unknown
  std::string configDir;  // $XDG_CONFIG_HOME/tarn, else ~/.config/tarn
  std::string stateDir;   // $XDG_STATE_HOME/tarn, else ~/.local/state/tarn
};

tarnFolders foldersOf(const environment& env);

// Makes `f` the folders of this process: configDir, configPath, stateDir and
// every state file use them from now on. main sets them once from its run
// context before any thread starts; until anything is set they are worked
// out from the environment at every call. Returns what was set before
// (nullopt: nothing), so a test can put it back.
std::optional<tarnFolders> useFolders(std::optional<tarnFolders> f);
// The folders set by useFolders, else those of the environment now.
tarnFolders foldersInUse();

// config.json of one set of folders. The settings are read when first asked
// for and again only when the file changed (a stat tells), so a long-running
// service that asks every round sees an edit without reading an unchanged
// file twice. Never fails: when there is no config.json the defaults are
// written to it (best effort); one that exists but cannot be read (mode 000,
// another owner, a symbolic link, a FIFO, more than 1 MiB) or decoded is
// left alone and the defaults are used; values of zero or less fall back one
// by one. Safe from any thread.
class configSource {
 public:
  explicit configSource(tarnFolders folders) : folders_(std::move(folders)) {}
  configSource(const configSource&) = delete;
  configSource& operator=(const configSource&) = delete;

  Config current() const;
  const tarnFolders& folders() const { return folders_; }

 private:
  tarnFolders folders_;
  mutable fileCache<Config> kept_;
};

// configSource::current for the folders in use (useFolders).
Config loadConfig();

// Writes every setting to config.json: to a temporary file beside it that
// is renamed over the old one, so a full disk can never leave a torn file;
// an existing file keeps its mode. An existing config.json that cannot be
// read or decoded is never overwritten: the error is "cannot read <path>:
// <reason>; fix or remove it" and the file stays byte for byte as it was.
error saveConfig(const Config& c);

// Writes the file `name` of the configuration folder (made 0755 when
// missing) whole, through a temporary file and a rename (replaceFileAt); an
// existing file keeps its mode, a new one gets 0644. Without `replace` it
// writes only when no such file exists yet. Links among the folders are
// followed (dotfile setups link ~/.config), a link in the file's own place
// is an error.
error writeInConfigDir(std::string_view name, std::string_view text, bool replace);

// The floor in bytes, saturating instead of overflowing for huge values.
int64_t floorBytes(double floorGB);

// The folders of foldersInUse(), asked for anew on every call.
std::string configDir();
std::string configPath();
std::string stateDir();

// What setting one value came to.
struct settingResult {
  error err;                // empty when the setting was saved
  bool saveFailed = false;  // with err: the file could not be written (else the input was wrong)
  Config config;            // as saved; as loaded when nothing was saved
};

// Sets one setting by the name the config command uses (floor, go-cache,
// idle-days, temp-hours) and saves the whole configuration. The value is
// checked first: anything but a finite number above zero gives "the value
// must be a positive number"; another name gives "settings are floor,
// go-cache, idle-days and temp-hours"; a failed save gives its error.
settingResult setConfigValue(std::string_view name, double value);

}  // namespace tarn
