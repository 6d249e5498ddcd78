#pragma once

// One folder's entries as the scan steps look at them: in byte order of
// their names, each with the kind the entry itself has (a symbolic link is a
// link, never what it points to).

#include <string>
#include <vector>

#include "platform/dir_reader.h"

namespace tarn {

// The entries of the folder at `path` (a final symbolic link in `path` is
// followed, as a folder reached by its name is), without "." and "..".
// With `statFolders`, folder entries carry their metadata (hasStat) when it
// can be read; entries whose kind the listing did not tell always do. A
// folder that cannot be opened gives nothing; one whose listing fails part
// way gives the entries read before the failure. Any thread may call it.
std::vector<platform::dirEntry> listFolder(const std::string& path, bool statFolders);

}  // namespace tarn
