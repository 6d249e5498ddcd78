#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/size.h"
#include "storage/categories.h"
#include "storage/large_kinds.h"
#include "storage/storage_scan.h"

namespace tarn {

// One folder of the home walk. It is opened by its name in its parent's
// descriptor, so no path is resolved again and no path is too long to walk;
// the parent stays open only while its subfolders wait. The components
// below the home folder are not stored: they are the part of `path` from
// `relStart` on, so a queued visit costs one string however deep it lies.
struct storageScan::visit {
  std::shared_ptr<platform::uniqueFd> parent;  // null for the home folder itself
  std::string path;
  uint32_t nameStart = 0;  // where the folder's own name starts in `path`
  uint32_t relStart = 0;   // where the part below the home folder starts
  uint32_t depth = 0;      // number of components below the home folder
  int cat = kCatOther;
};

namespace {

// Folders deeper than this get no credit of their own and carry no
// progress text.
constexpr uint32_t kCreditDepth = 3;

std::string childPath(const std::string& parent, std::string_view name) {
  if (parent == ".") return std::string(name);
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  if (parent != "/") out.append(parent);
  out.push_back('/');
  out.append(name);
  return out;
}

// The folder a visit reads: by name in its parent's descriptor, or, for the
// start of a walk, by path with a link there followed.
platform::dirListing readVisited(const std::shared_ptr<platform::uniqueFd>& parent, const std::string& path,
                       uint32_t nameStart) {
  if (!parent) return platform::readDirAttrsAt(AT_FDCWD, path, /*followLink=*/true);
  return platform::readDirAttrsAt(parent->get(), path.substr(nameStart));
}

// Errors that say the walk ran out of room (descriptors, memory) rather
// than met a folder it may not read: what it could not read is then missing
// from the sizes, and the scan must say so.
bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// The first `n` components of a relative path ("" has none).
std::vector<std::string_view> leadingComponents(std::string_view rel, size_t n) {
  std::vector<std::string_view> out;
  while (!rel.empty() && out.size() < n) {
    size_t slash = rel.find('/');
    out.push_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

void storageScan::walkHome() {
  // The home folder itself may be a symbolic link (a home moved to another
  // disk); it is followed here and only here.
  platform::uniqueFd top;
  platform::fileStat st;
  if (platform::openFolder(AT_FDCWD, home.c_str(), &top, /*followLink=*/true) != 0 ||
      platform::statFd(top.get(), &st) != 0) {
    return;
  }
  visit root;
  root.path = home;
  root.relStart = static_cast<uint32_t>(home.size());
  waitGroup wg;
  const platform::volumeId volume{st.dev, st.mount};
  pool->add(wg, [this, &wg, root, volume] { walkHomeDir(wg, root, volume); });
  wg.wait();
}

void storageScan::walkHomeDir(waitGroup& wg, visit v, platform::volumeId volume) {
  if (pastDeadline()) return;
  platform::dirListing listing = readVisited(v.parent, v.path, v.nameStart);
  v.parent.reset();  // its other subfolders may be waiting; this one needs it no more
  if (outOfResources(listing.err)) partial = true;
  // Another volume, or a bind mount, inside the home folder is not read.
  if (!listing.folder || !listing.volume().sameAs(volume)) return;
  if (listing.err != 0 && listing.entries.empty()) return;
  const uint64_t dev = volume.dev;

  const std::string_view rel = std::string_view(v.path).substr(v.relStart);
  const std::vector<std::string_view> comps = leadingComponents(rel, kCreditDepth);
  const bool inLibrary = v.depth >= 1 && comps[0] == "Library";
  if (v.depth >= 1 && v.depth <= kCreditDepth && !(v.depth == 1 && inLibrary)) setCurrent(rel);

  int cat = v.cat;
  if (cat == kCatDocuments || cat == kCatOther || cat == kCatMedia) {
    for (const platform::dirEntry& e : listing.entries) {
      if (e.name == ".git") {
        cat = kCatDeveloper;
        break;
      }
    }
  }
  const bool perEntry = v.depth == 0 || (inLibrary && v.depth <= 2);
  const uint32_t childRelStart =
      v.depth > 0 ? v.relStart
                  : (v.path == "/" ? 1 : v.path == "." ? 0 : static_cast<uint32_t>(v.path.size() + 1));

  std::array<int64_t, kCategoryCount> catBytes{};
  std::map<std::string, int64_t> libBytes;
  int64_t sum = 0;
  int64_t count = 0;
  const int64_t threshold = largeMin;
  std::vector<std::string_view> entryComps;
  for (const platform::dirEntry& e : listing.entries) {
    const bool isFolder = e.kind == platform::fileKind::folder;
    if (!isFolder && e.kind != platform::fileKind::regular) continue;
    int entryCat = cat;
    // Only the shallow places have rules of their own; deeper entries
    // inherit, so their components are never built.
    const bool needComps = perEntry || (isFolder && v.depth <= 1);
    if (needComps) {
      entryComps.assign(comps.begin(), comps.end());
      entryComps.push_back(e.name);
      if (perEntry) entryCat = categoryOf(entryComps, home, repoRoots);
    }
    if (isFolder) {
      if (needComps && skipDir(entryComps, fda)) continue;
      visit child;
      child.parent = listing.folder;
      child.path = childPath(v.path, e.name);
      child.nameStart = static_cast<uint32_t>(child.path.size() - e.name.size());
      child.relStart = childRelStart;
      child.depth = v.depth + 1;
      // A Trash folder outside ~/.Trash (the freedesktop ones) counts as
      // ~/.Trash does, whatever folder it lies in.
      const bool trash =
          std::find(trashFolders.begin(), trashFolders.end(), child.path) != trashFolders.end();
      child.cat = trash ? kCatOther : entryCat;
      pool->add(wg, [this, &wg, child = std::move(child), volume]() mutable {
        walkHomeDir(wg, std::move(child), volume);
      });
      continue;
    }
    if (!countOnce(seenInode, dev, e.stat)) continue;
    const int64_t alloc = allocOf(e.stat);
    catBytes[entryCat] += alloc;
    if (entryCat == kCatSystem && inLibrary) {
      libBytes[v.depth == 1 ? e.name : std::string(comps[1])] += alloc;
    }
    sum += alloc;
    count++;
    if (alloc >= threshold) considerLarge(childPath(v.path, e.name), listing.folder->get(), e.name);
  }
  if (count == 0) return;

  files.fetch_add(count);
  bytes.fetch_add(sum);
  std::lock_guard<std::mutex> lock(accMu);
  for (int i = 0; i < kCategoryCount; i++) {
    if (catBytes[i] != 0) cats[std::string(categoryDefs[i].id)] += catBytes[i];
  }
  for (const auto& [name, b] : libBytes) libSystem[name] += b;
  for (size_t d = 1; d <= comps.size() && d <= kCreditDepth; d++) {
    const size_t end = static_cast<size_t>(comps[d - 1].data() + comps[d - 1].size() - v.path.data());
    std::string key = v.path.substr(0, end);
    Folder& f = folders[key];
    if (f.Path.empty()) f.Path = std::move(key);
    f.Bytes += sum;
    f.Files += count;
  }
}

std::vector<int64_t> storageScan::measureTrees(const std::vector<std::string>& paths) {
  std::vector<std::atomic<int64_t>> totals(paths.size());
  waitGroup wg;
  try {
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string& path = paths[i];
      if (path.empty()) continue;
      platform::fileStat st;
      if (platform::statAt(AT_FDCWD, path.c_str(), &st) != 0) continue;
      if (st.kind == platform::fileKind::regular) {
        if (countOnce(seenInode, st.dev, st)) totals[i] += st.blocks * 512;
      } else if (st.kind == platform::fileKind::folder) {
        std::atomic<int64_t>* total = &totals[i];
        const platform::volumeId volume{st.dev, st.mount};
        pool->add(wg, [this, &wg, path, volume, total] { measureDir(wg, nullptr, path, volume, total); });
      }
    }
  } catch (...) {
    // The jobs already queued add into `totals` and count down `wg`: both
    // must outlive them.
    wg.wait();
    throw;
  }
  wg.wait();
  std::vector<int64_t> out;
  out.reserve(totals.size());
  for (const auto& t : totals) out.push_back(t.load());
  return out;
}

int64_t storageScan::measureTree(const std::string& path) { return measureTrees({path})[0]; }

void storageScan::measureDir(waitGroup& wg, std::shared_ptr<platform::uniqueFd> parent, std::string name,
                             platform::volumeId volume, std::atomic<int64_t>* total) {
  if (pastDeadline()) return;
  platform::dirListing listing = parent ? platform::readDirAttrsAt(parent->get(), name) : platform::readDirAttrs(name);
  parent.reset();
  if (outOfResources(listing.err)) partial = true;
  if (!listing.folder || !listing.volume().sameAs(volume)) return;
  if (listing.err != 0 && listing.entries.empty()) return;
  int64_t sum = 0;
  int64_t count = 0;
  for (const platform::dirEntry& e : listing.entries) {
    if (e.kind == platform::fileKind::regular) {
      if (!countOnce(seenInode, volume.dev, e.stat)) continue;
      sum += allocOf(e.stat);
      count++;
    } else if (e.kind == platform::fileKind::folder) {
      pool->add(wg, [this, &wg, folder = listing.folder, child = e.name, volume, total] {
        measureDir(wg, folder, child, volume, total);
      });
    }
  }
  total->fetch_add(sum);
  files.fetch_add(count);
  bytes.fetch_add(sum);
}

}  // namespace tarn
