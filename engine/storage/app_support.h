#pragma once

// Where apps keep support data in the user's Library: the folders searched
// and the candidate paths of one app. Pure functions; any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct supportDir {
  std::string_view folder;                  // below Library
  std::vector<std::string_view> suffixes;   // turn a bundle id into an entry name; "" is the id itself
  bool byName;                              // also searched under the app's names
};

// The eight folders in lookup order: Application Support, Caches,
// Containers, Preferences, Saved Application State, HTTPStorages, WebKit,
// Logs.
extern const std::array<supportDir, 8> supportDirs;

// The folder read only with Full Disk Access.
inline constexpr std::string_view kContainersDir = "Containers";

// The candidate support paths of one app below `lib` (the Library folder),
// in the order of supportDirs, each once: the bundle id with each suffix of
// a folder, and for the folders searched by name each name and, for a name
// with a space whose two halves have 3 bytes or more, first/second. The
// Containers folder only with `fda`. An entry name that could leave its
// folder (one holding "/" or a NUL byte, or being "." or "..") is never
// formed, whatever the bundle's Info.plist says. Nothing on disk is read.
std::vector<std::string> supportPaths(std::string_view lib, bool fda, std::string_view bundleID,
                                      const std::vector<std::string>& names);

}  // namespace tarn
