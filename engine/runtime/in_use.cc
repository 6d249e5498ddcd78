/*
 * Wraps the snapshot questions of proc.h so that an unknown process table answers "in use", and
 * turns a failed fresh listing into an error that names the folder.
 */
#include "runtime/in_use.h"

#include "base/paths.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {

bool runsFrom(const procs& running, const std::string& folder) {
  if (!running.known || running.exeInside(folder)) return true;
  std::string resolved;
  // The resolved form is tried only when the folder as given matches nothing; a folder holding a
  // NUL byte, or one that cannot be resolved, counts as not run from.
  if (hasNulByte(folder) || platform::resolvePath(folder, &resolved) != 0) return false;
  return running.exeInside(resolved);
}

bool worksIn(const procs& running, const std::string& folder) {
  return !running.known || running.cwdInside(folder);
}

bool mayRun(const procs& running, std::initializer_list<std::string_view> names) {
  return !running.known || running.running(names);
}

errorOr<procs> freshProcs(const std::string& folder) {
  errorOr<procs> now = listProcs();
  if (!now.ok()) return error(folder + ": cannot tell whether it is in use: " + now.err().message());
  return now;
}

}  // namespace tarn
