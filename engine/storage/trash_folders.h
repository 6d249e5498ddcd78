#pragma once

// Where deleted files wait. The Mac keeps them in ~/.Trash; Linux keeps
// them in the freedesktop Trash folders. Wherever the storage scan names
// ~/.Trash (never a large file, counted as "other", the disk page's Trash
// row), these count as that folder too, so a file moved to the Trash never
// comes back as something to free. Pure functions but for one read of
// $XDG_DATA_HOME at each call: any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The Trash folders of the home folder `home`, cleaned: home/.Trash, the
// data home's Trash ($XDG_DATA_HOME/Trash when that variable holds an
// absolute path, else home/.local/share/Trash) and home/.Trash-UID (the
// Trash at a volume's top, for a home folder that is one).
std::vector<std::string> homeTrashFolders(std::string_view home);

// Whether `path` lies below one of `homeTrashFolders(home)` or below a
// volume's Trash anywhere on it: a ".Trash-N" folder, or a folder N in a
// ".Trash" folder, N a user id.
bool inTrash(std::string_view path, std::string_view home);

}  // namespace tarn
