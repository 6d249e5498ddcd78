#pragma once

// What one run of tarn works with: the environment, read once, the folders
// it names, and the settings in config.json. main makes it once and each
// command hands down the part a callee needs (the settings, the scan's
// options, the home folder). The state folder is one per process (it is
// held open), so main also makes the context's folders the process's
// (useFolders); the reclaim scan and the setup files take the home from
// there, settings are saved through them, and the file actions read the
// storage home from the environment at each call.

#include <string>

#include "runtime/config.h"
#include "runtime/environment.h"

namespace tarn {

class runContext {
 public:
  explicit runContext(environment e) : env(std::move(e)), folders(foldersOf(env)), config(folders) {}
  runContext(const runContext&) = delete;
  runContext& operator=(const runContext&) = delete;

  const environment env;
  const tarnFolders folders;
  // Read when first asked for, so a command that needs no settings writes
  // no config.json; read again only when the file changed.
  const configSource config;
};

}  // namespace tarn
