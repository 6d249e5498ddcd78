/*
 * Works out the running program's path. selfPath gathers what the platform reports, the start name
 * and the working folder. selfPathFrom picks the first usable source and resolves links, falling
 * back to the unresolved path or the plain name.
 */
#include "services/self_path.h"

#include <climits>
#include <cstdlib>

#include "runtime/run.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/procs.h"

namespace tarn {

namespace {

std::string resolved(const std::string& path) {
  std::string out;
  // A failed resolve keeps the path as built, for example /nowhere/gone/tarn for a missing file.
  return platform::resolvePath(path, &out) == 0 ? out : path;
}

std::string workingFolder() {
  std::string path;
  return platform::workingFolderPath(&path) == 0 ? path : "";
}

}  // namespace

std::string selfPathFrom(std::string_view reported, std::string_view startName, std::string_view cwd) {
  std::string path(reported);
  if (path.empty() && !startName.empty()) {
    if (startName.find('/') == std::string_view::npos) {
      auto found = lookPath(startName);
      if (found.ok()) path = *found;
    } else if (startName.front() == '/') {
      path = startName;
    } else if (!cwd.empty()) {
      if (startName.starts_with("./")) startName.remove_prefix(2);
      path = std::string(cwd) + "/" + std::string(startName);
    }
  }
  if (path.empty()) return "tarn";
  return resolved(path);
}

std::string selfPath() {
  return selfPathFrom(platform::executablePath(), platform::programStartName(), workingFolder());
}

}  // namespace tarn
