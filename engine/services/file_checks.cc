#include "services/file_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/flags.h"
#include "core/paths.h"
#include "core/run.h"
#include "core/term.h"

namespace tarn {
namespace {

// Every symbolic link in `path` resolved: an absolute path with no link
// left in it. Fails when some element is missing or unreadable.
errorOr<std::string> resolveLinks(const std::string& path) {
  if (hasNulByte(path)) return error("realpath " + path + ": invalid argument");
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return error::fromErrno("realpath " + path, errno);
  return std::string(resolved);
}

}  // namespace

std::vector<std::string> allowedRoots() {
  return {envOr("TARN_STORAGE_HOME", homeDir()), "/Applications", "/Users/Shared", "/Volumes"};
}

error checkPath(std::string_view path) {
  const std::string p(path);
  if (!isAbsPath(p)) return error(quote(p) + " is not an absolute path");
  if (cleanPath(p) != p) return error(quote(p) + " is not a clean path");
  if (p.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return error(quote(p) + " has control characters");
  }

  std::string root;
  for (const std::string& candidate : allowedRoots()) {
    std::string r = cleanPath(candidate);
    if (r != "/" && r != "." && inside(p, r)) {
      root = std::move(r);
      break;
    }
  }
  if (root.empty()) return error(p + " is outside your home folder, Applications, /Users/Shared and /Volumes");
  if (p == root) return error(p + " is a whole folder Tarn Room never moves");

  errorOr<std::string> realRoot = resolveLinks(root);
  if (!realRoot.ok()) return error(root + " can't be checked: " + realRoot.err().message());
  const std::string rel = p.substr(root.size() + 1);

  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return error(p + " is gone");
  if (S_ISLNK(st.st_mode)) return error(p + " is a symlink");

  errorOr<std::string> realParent = resolveLinks(dirName(p));
  if (!realParent.ok()) return error(p + " can't be checked: " + realParent.err().message());
  if (joinPath(*realParent, baseName(p)) != joinPath(*realRoot, rel)) {
    return error(p + " is reached through a symlink");
  }
  return error();
}

}  // namespace tarn
