/*
 * Gathers the paths a storage result lists into sets, matches a path sent back by the page to a
 * listed one, and builds a result with some paths filtered out. listedPath compares requests that
 * contain U+FFFD against each listed path's validUTF8 form. withoutPaths copies the shared result
 * before filtering its lists through keepIf, so the caller's result stays as it was.
 */
#include "services/storage_paths.h"

#include <algorithm>

#include "base/utf8.h"

namespace tarn {

namespace {

template <class T, class Keep>
std::vector<T> keepIf(const std::vector<T>& list, Keep keep) {
  std::vector<T> kept;
  kept.reserve(list.size());
  std::copy_if(list.begin(), list.end(), std::back_inserter(kept), keep);
  return kept;
}

}  // namespace

pathSet storagePaths(const Storage* st) {
  pathSet paths;
  if (st == nullptr) return paths;
  for (const LargeFile& f : st->LargeFiles) paths.insert(f.Path);
  for (const App& a : st->Apps) paths.insert(a.Path);
  for (const AppLeftover& l : st->Leftovers) paths.insert(l.Paths.begin(), l.Paths.end());
  for (const Folder& f : st->Folders) paths.insert(f.Path);
  for (const Source& item : st->System.Items) {
    // Items without a path are skipped, so an empty string never becomes a listed path.
    if (!item.Path.empty()) paths.insert(item.Path);
  }
  return paths;
}

pathSet trashAllowList(const Storage& st) {
  pathSet paths;
  for (const LargeFile& f : st.LargeFiles) paths.insert(f.Path);
  for (const App& a : st.Apps) {
    if (!a.System) paths.insert(a.Path);
  }
  for (const AppLeftover& l : st.Leftovers) paths.insert(l.Paths.begin(), l.Paths.end());
  return paths;
}

std::optional<std::string> listedPath(const pathSet& listed, std::string_view asked, bool* ambiguous) {
  if (ambiguous) *ambiguous = false;
  if (asked.empty()) return std::nullopt;
  // A valid name shows as itself; only an asked path holding U+FFFD can
  // stand for another.
  if (asked.find(kRuneErrorUTF8) == std::string_view::npos) {
    if (listed.contains(asked)) return std::string(asked);
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (const std::string& p : listed) {
    // U+FFFD takes three bytes in UTF-8, so a path whose bad bytes are all replaced reads at least
    // as long as itself and at most three times as long. For example, a 4-byte path with one bad
    // byte reads as 6 bytes. Paths outside that range are skipped before validUTF8 is called.
    if (p.size() > asked.size() || p.size() * 3 < asked.size() || validUTF8(p) != asked) continue;
    // A second match stops the search, because two listed names that read the same cannot be told
    // apart.
    if (found) {
      if (ambiguous) *ambiguous = true;
      return std::nullopt;
    }
    found = p;
  }
  return found;
}

std::shared_ptr<const Storage> withoutPaths(const std::shared_ptr<const Storage>& st, const pathSet& gone) {
  // No copy is made here; the caller gets back the same pointer.
  if (st == nullptr || gone.empty()) return st;
  auto kept = std::make_shared<Storage>(*st);
  kept->LargeFiles = keepIf(st->LargeFiles, [&](const LargeFile& f) { return !gone.contains(f.Path); });
  kept->LargeFilesNull = kept->LargeFiles.empty();
  kept->Apps = keepIf(st->Apps, [&](const App& a) { return !gone.contains(a.Path); });
  kept->Leftovers.clear();
  for (const AppLeftover& group : st->Leftovers) {
    AppLeftover left = group;
    left.Paths = keepIf(group.Paths, [&](const std::string& p) { return !gone.contains(p); });
    // Each group keeps all its other fields; only its path list shrinks.
    if (!left.Paths.empty()) kept->Leftovers.push_back(std::move(left));
  }
  return kept;
}

}  // namespace tarn
