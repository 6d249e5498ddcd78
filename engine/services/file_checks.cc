#include "services/file_checks.h"

#include <cerrno>

#include "base/flags.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/run.h"
#include "runtime/environment.h"
#include "platform/fs.h"

namespace tarn {

std::vector<std::string> allowedRoots() {
  return {storageHomeOf(readEnvironment()), "/Applications", "/Users/Shared", "/Volumes"};
}

std::string rootOf(std::string_view path) {
  for (const std::string& candidate : allowedRoots()) {
    std::string r = cleanPath(candidate);
    if (r != "/" && r != "." && inside(path, r)) return r;
  }
  return "";
}

error checkPath(std::string_view path) {
  const std::string p(path);
  if (!isAbsPath(p)) return error(quote(p) + " is not an absolute path");
  if (cleanPath(p) != p) return error(quote(p) + " is not a clean path");
  if (p.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return error(quote(p) + " has control characters");
  }

  const std::string root = rootOf(p);
  if (root.empty()) return error(p + " is outside your home folder, Applications, /Users/Shared and /Volumes");
  if (p == root) return error(p + " is a whole folder Tarn Room never moves");

  // The root may be reached through links (a home folder on another
  // volume); only what lies below it must not be.
  platform::fileStat st;
  if (int err = platform::statAt(platform::kCwd, root.c_str(), &st, /*followLink=*/true)) {
    return error(root + " can't be checked: " + error::fromErrno("stat " + root, err).message());
  }
  if (platform::statAt(platform::kCwd, p.c_str(), &st) != 0) return error(p + " is gone");
  if (st.kind == platform::fileKind::symlink) return error(p + " is a symlink");

  // Every folder between the root and the path, looked at itself: resolving
  // the parent's links and comparing it with the root's gives the same
  // answer, with a system call per folder below the root instead of one
  // per folder from "/" up, twice.
  for (size_t slash = p.find('/', root.size() + 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    const std::string folder = p.substr(0, slash);
    if (int err = platform::statAt(platform::kCwd, folder.c_str(), &st)) {
      return error(p + " can't be checked: " + error::fromErrno("lstat " + folder, err).message());
    }
    if (st.kind == platform::fileKind::symlink) return error(p + " is reached through a symlink");
  }
  return error();
}

}  // namespace tarn
