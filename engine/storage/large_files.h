#pragma once

// The rules that decide which large files are listed and how they are
// described, and the Spotlight lookups behind them. Pure functions of their
// arguments and the file system; safe from any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"

namespace tarn {

// Files never listed: the Trash, repositories' internals, package and tool
// caches, photo and music libraries, app bundles and the system's own data
// in the home folder's Library.
bool excludedForLarge(std::string_view path, std::string_view home);

// Whether a folder of the path (not its first or last element) is a bundle:
// named .app, .kext, .appex, .bundle, .plugin, .framework or .xcarchive
// and holding Contents, Info.plist, Versions or Products.
bool inBundle(std::string_view path);

// Whether a folder between the file and the home folder holds ".git".
bool inRepo(std::string_view path, std::string_view home);

// Where the file lies, in the user's words: Applications, Elsewhere,
// Desktop, Documents, Downloads, Movies, Music, Pictures, Library,
// iCloud Drive, Developer or Home.
std::string whereOf(std::string_view path, std::string_view home,
                    const std::vector<std::string>& appRoots,
                    const std::set<std::string, std::less<>>& repoRoots);

// Spotlight's last-used date for each path it knows one for, 100 paths per
// mdls run. Empty, running nothing, when `spotlight` is false. A batch whose
// answer does not hold exactly one value per path is dropped whole, so a
// file that vanished cannot shift dates onto the others.
std::map<std::string, timestamp> lastUsedDates(const std::vector<std::string>& paths, bool spotlight);

// "2025-01-31 09:15:00 +0000" with its own offset; nullopt for anything else.
std::optional<timestamp> parseSpotlightDate(std::string_view text);

}  // namespace tarn
