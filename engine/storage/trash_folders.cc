/*
 * Decides whether a path sits in a Trash folder. homeTrashFolders builds the home folder's three
 * candidates, reading XDG_DATA_HOME afresh on each call. inTrash first checks the path against
 * those folders, then looks for a volume Trash among its components.
 */
#include "storage/trash_folders.h"

#include <algorithm>
#include <cstdlib>

#include "base/paths.h"
#include "platform/procs.h"
#include "storage/strings.h"

namespace tarn {

namespace {

// Requires a non-empty run of ASCII digits, so ".Trash-" with nothing after it does not match.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> homeTrashFolders(std::string_view home) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored in favour of home/.local/share.
  const std::string data = xdg != nullptr && xdg[0] == '/' ? cleanPath(xdg) : joinPath(home, ".local/share");
  return {joinPath(home, ".Trash"), joinPath(data, "Trash"),
          joinPath(home, ".Trash-" + std::to_string(platform::realUserId()))};
}

bool inTrash(std::string_view path, std::string_view home) {
  for (const std::string& folder : homeTrashFolders(home)) {
    // Only strictly below the folder counts: the folder itself, or a sibling such as .Trash2,
    // fails the '/' check.
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
  }
  // A volume's own Trash: .Trash-N/..., or .Trash/N/... (never the
  // last component, which is the file itself).
  const std::vector<std::string_view> parts = splitAt(path, '/');
  // Example: a/.Trash/12/f splits into a, .Trash, 12, f. At i = 1 two parts follow and 12 is all
  // digits, so the path is in a Trash. a/.Trash/12 fails, because 12 would be the last part.
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    if (parts[i].starts_with(".Trash-") && allDigits(parts[i].substr(7))) return true;
    if (parts[i] == ".Trash" && i + 2 < parts.size() && allDigits(parts[i + 1])) return true;
  }
  return false;
}

}  // namespace tarn
