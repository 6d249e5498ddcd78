/*
 * Turns a finished scan into the storage summary. topFolders ranks the walked folders by bytes.
 * assemble merges category totals from the walk with the given credits, non-system app bytes,
 * purgeable space and non-Data volumes. Any used space still unaccounted for goes to System Data
 * with an explanatory note. Categories come out in categoryDefs order, skipping totals of zero or
 * less.
 */
#include <algorithm>

#include "storage/categories.h"
#include "storage/storage_scan.h"

namespace tarn {

std::vector<Folder> storageScan::topFolders(size_t n) {
  std::vector<Folder> list;
  list.reserve(folders.size());
  for (const auto& [path, f] : folders) list.push_back(f);
  // Ties go by path so that the list reads the same from run to run.
  std::sort(list.begin(), list.end(), [](const Folder& a, const Folder& b) {
    return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Path < b.Path;
  });
  if (list.size() > n) list.resize(n);
  return list;
}

void storageScan::assemble(Storage& st, SystemData data,
                           const std::map<std::string, int64_t>& credits) {
  std::map<std::string, int64_t> totals = cats;
  auto add = [&](const std::string& id, int64_t b) { totals[id] = addBytes(totals[id], b); };
  for (const auto& [id, b] : credits) add(id, b);
  for (const App& app : st.Apps) {
    if (!app.System) add("apps", app.Bytes);
  }
  add("system", st.Purgeable);
  for (const Volume& v : data.Volumes) {
    if (v.Role != "Data") add("system", v.Bytes);
  }
  int64_t sum = 0;
  for (const auto& [id, b] : totals) sum = addBytes(sum, b);
  // If Used is 500 GB and the totals reach 420 GB, 80 GB is added to System Data. Totals of Used
  // or more leave Unexplained at 0 and add no note.
  const int64_t unexplained = subBytes(st.Used, sum);
  if (unexplained > 0) {
    add("system", unexplained);
    data.Unexplained = unexplained;
  } else {
    data.Unexplained = 0;
  }
  // Read after the unexplained bytes are added, so the System Data total includes them.
  data.Total = totals["system"];
  if (unexplained > 0) {
    data.Note =
        "macOS counts things no app can look inside: the protected parts of the system, space "
        "held by snapshots, and files Tarn Room can't read";
    if (!fda) data.Note += " without Full Disk Access";
    if (partial.load()) {
      data.Note += ". This scan also stopped early, so some of it is simply not measured yet";
    }
    data.Note += ".";
  }
  st.System = std::move(data);
  st.Categories.clear();
  for (const categoryDef& def : categoryDefs) {
    auto it = totals.find(std::string(def.id));
    if (it == totals.end() || it->second <= 0) continue;
    st.Categories.push_back(Category{std::string(def.id), std::string(def.label), it->second,
                                     std::string(def.note), std::string(def.tab)});
  }
}

}  // namespace tarn
