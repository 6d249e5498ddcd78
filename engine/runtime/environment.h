#pragma once

// Every environment setting tarn reads. readEnvironment is the one place
// that reads tarn's own settings; main calls it once and hands the value
// down (runContext), and tests build the value themselves.
//
// Read elsewhere, because they describe other programs or the terminal and
// are looked up where that program's place is worked out:
//   CLAUDE_CONFIG_DIR, CODEX_HOME    where the agents keep their data
//   UV_CACHE_DIR, PIP_CACHE_DIR, npm_config_cache, BUN_INSTALL_CACHE_DIR,
//   CARGO_HOME, DENO_DIR, HF_HUB_CACHE, HF_HOME, OLLAMA_MODELS,
//   PLAYWRIGHT_BROWSERS_PATH, PUPPETEER_CACHE_DIR, HOMEBREW_CACHE,
//   RUSTUP_HOME                      where each tool keeps its cache (tool_caches)
//   UV_LINK_MODE, GOFLAGS            whether a setup switch is already on
//   PATH                             where programs are found (run)
//   TMPDIR                           where a thumbnail tool writes (services/thumbs)
//   TERM, NO_COLOR                   whether the terminal gets colour (base/term)
//   TZ                               the local time zone, read by the C library
//   XDG_DATA_HOME, HOME              where the Trash is (platform/trash, storage)
//   HOME, XDG_CONFIG_HOME            where the watcher's unit goes (platform/service)

#include <optional>
#include <string>

namespace tarn {

struct environment {
  std::string home;           // HOME: the user's home folder
  std::string xdgConfigHome;  // XDG_CONFIG_HOME: holds tarn/ (the settings) when set
  std::string xdgStateHome;   // XDG_STATE_HOME: holds tarn/ (the state folder) when set
  std::string tmpDir = "/tmp";  // TMPDIR: the user's temp folder, searched for leftovers
  std::string path;           // PATH: handed to the watcher's background job

  // Settings for tests and benchmarks, which point a scan at a fixture.
  std::string storageHome;  // TARN_STORAGE_HOME: the home the storage scan and the file actions see
  std::optional<std::string> storageApps;     // TARN_STORAGE_APPS: app folders, ":"-separated ("" names none)
  std::optional<std::string> storageSysApps;  // TARN_STORAGE_SYSTEM_APPS: the system's app folders, likewise
  std::string storageRoot;       // TARN_STORAGE_ROOT: prefix for system paths the storage scan reads
  std::string storageBudget;     // TARN_STORAGE_BUDGET: the storage scan's time budget, a duration
  std::string largeMin;          // TARN_LARGE_MIN: bytes from which a file counts as large
  bool storageNoSpotlight = false;  // TARN_STORAGE_NO_SPOTLIGHT: mdfind and mdls never run
  bool storageNoDiskTools = false;  // TARN_STORAGE_NO_DISKUTIL: diskutil, tmutil, the purgeable query never run
  std::string dedupeQuiet;       // TARN_DEDUPE_QUIET: how long worktree files stay unchanged before sharing
  std::string systemTmp = "/tmp";  // TARN_SYSTEM_TMP: the system temp folder (tests point it at a fixture)
  bool noNotify = false;         // TARN_NO_NOTIFY: the watcher posts no notifications
};

// The home the storage scan measures and the file actions act in:
// TARN_STORAGE_HOME when set, else HOME.
inline const std::string& storageHomeOf(const environment& env) {
  return env.storageHome.empty() ? env.home : env.storageHome;
}

// The process's environment. A variable set to "" counts as unset, except
// the two app folder lists, where "" names no folders.
environment readEnvironment();

}  // namespace tarn
