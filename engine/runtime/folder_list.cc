/*
 * Lists a folder's entries sorted by name. The list is empty when the path is empty, holds a NUL
 * byte or cannot be opened. On request, each folder entry still lacking stat data is stat-ed, and
 * its kind is retaken from that stat.
 */
#include "runtime/folder_list.h"

#include <algorithm>

#include "base/paths.h"

namespace tarn {

std::vector<platform::dirEntry> listFolder(const std::string& path, bool statFolders) {
  std::vector<platform::dirEntry> entries;
  if (path.empty() || hasNulByte(path)) return entries;
  platform::uniqueFd fd;
  if (platform::openFolder(platform::kCwd, path.c_str(), &fd, /*followLink=*/true) != 0) return entries;
  platform::dirReader reader;
  reader.read(fd.get(), platform::statPolicy::kindsOnly, &entries);
  if (statFolders) {
    for (platform::dirEntry& e : entries) {
      if (e.kind != platform::fileKind::folder || e.hasStat) continue;
      if (platform::statAt(fd.get(), e.name.c_str(), &e.stat) == 0) {
        e.hasStat = true;
        e.kind = e.stat.kind;  // the entry may have changed since the listing
      }
    }
  }
  // Sorting by name makes the order independent of the order the folder returns its entries in.
  std::sort(entries.begin(), entries.end(),
            [](const platform::dirEntry& a, const platform::dirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace tarn
