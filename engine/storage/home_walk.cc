
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "runtime/size.h"
#include "storage/categories.h"
#include "storage/large_kinds.h"
#include "storage/storage_scan.h"

namespace tarn {

namespace {

// Folders deeper than this get no credit of their own and carry no
// progress text.
constexpr uint32_t kCreditDepth = 3;

// A folder with more regular files than this has them stat'ed in parts of
// kFilePart entries on every free worker: a single folder of a hundred
// thousand files would otherwise keep one worker busy while seven wait.
constexpr size_t kSplitFiles = 2048;
constexpr size_t kFilePart = 1024;

// A worker keeps its listing buffers from folder to folder, unless a huge
// folder grew them past this.
constexpr size_t kKeptListing = 1 << 20;

}  // namespace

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
  // The credits of the folders at depths 1 to kCreditDepth on the way here,
  // this one included; null below the visit's depth.
  std::array<Folder*, kCreditDepth> credits{};
};

// The regular files of one read folder and where their bytes go. The parts
// of a big folder share it, each crediting its own sums.
struct storageScan::folderFiles {
  platform::nameListing names;
  std::shared_ptr<platform::uniqueFd> folder;
  std::string path;
  uint32_t relStart = 0;
  uint32_t depth = 0;
  std::array<Folder*, kCreditDepth> credits{};
  int cat = kCatOther;
  bool perEntry = false;  // each file has a category of its own
  bool inLibrary = false;
  uint64_t dev = 0;
};

namespace {

std::string childPath(const std::string& parent, std::string_view name) {
  if (parent == ".") return std::string(name);
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  if (parent != "/") out.append(parent);
  out.push_back('/');
  out.append(name);
  return out;
}

// Errors that say the walk ran out of room (descriptors, memory) rather
// than met a folder it may not read: what it could not read is then missing
// from the sizes, and the scan must say so.
bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// The first kCreditDepth components of a relative path ("" has none).
struct leading {
  std::array<std::string_view, kCreditDepth> at;
  size_t n = 0;
};
leading leadingComponents(std::string_view rel) {
  leading out;
  while (!rel.empty() && out.n < kCreditDepth) {
    size_t slash = rel.find('/');
    out.at[out.n++] = rel.substr(0, slash);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

// The components of an entry of the folder whose leading ones are `comps`.
void entryComponents(const leading& comps, std::string_view name, std::vector<std::string_view>* out) {
  out->assign(comps.at.begin(), comps.at.begin() + static_cast<ptrdiff_t>(comps.n));
  out->push_back(name);
}

// What a worker lists folders with, kept between folders.
struct folderLister {
  platform::dirReader reader;
  platform::nameListing names;
};

folderLister& localLister() {
  thread_local folderLister lister;
  return lister;
}

}  // namespace

void storageScan::walkHome() {
  // The home folder itself may be a symbolic link (a home moved to another
  // disk); it is followed here and only here.
  platform::uniqueFd top;
  platform::fileStat st;
  if (platform::openFolder(platform::kCwd, home.c_str(), &top, /*followLink=*/true) != 0 ||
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
  if (error err = wg.failure()) stepFailedHere(err);

  std::lock_guard<std::mutex> lock(accMu);
  for (int i = 0; i < kCategoryCount; i++) {
    if (homeCats[i] != 0) cats[std::string(categoryDefs[i].id)] += homeCats[i];
  }
  // A folder is listed when some file below it was counted.
  for (Folder& c : homeCredits) {
    if (c.Files == 0) continue;
    Folder& f = folders[c.Path];
    if (f.Path.empty()) f.Path = std::move(c.Path);
    f.Bytes += c.Bytes;
    f.Files += c.Files;
  }
  homeCredits.clear();
}

void storageScan::walkHomeDir(waitGroup& wg, visit v, platform::volumeId volume) {
  if (pastDeadline()) return;
  // The start of the walk is read by path, with a link there followed.
  auto folder = std::make_shared<platform::uniqueFd>();
  int err = v.parent ? platform::openFolder(v.parent->get(), v.path.c_str() + v.nameStart, folder.get())
                     : platform::openFolder(platform::kCwd, v.path.c_str(), folder.get(), /*followLink=*/true);
  v.parent.reset();  // its other subfolders may be waiting; this one needs it no more
  platform::fileStat self;
  if (err == 0) err = platform::statFd(folder->get(), &self);
  if (outOfResources(err)) partial = true;
  // Another volume, or a bind mount, inside the home folder is not read.
  if (err != 0 || !platform::volumeId{self.dev, self.mount}.sameAs(volume)) return;
  folderLister& lister = localLister();
  err = lister.reader.list(folder->get(), &lister.names);
  if (outOfResources(err)) partial = true;
  const platform::nameListing& names = lister.names;
  if (err != 0 && names.entries.empty()) return;

  const std::string_view rel = std::string_view(v.path).substr(v.relStart);
  const leading comps = leadingComponents(rel);
  const bool inLibrary = v.depth >= 1 && comps.at[0] == "Library";
  if (v.depth >= 1 && v.depth <= kCreditDepth) {
    if (!(v.depth == 1 && inLibrary)) setCurrent(rel);
    std::lock_guard<std::mutex> lock(accMu);
    Folder& f = homeCredits.emplace_back();
    f.Path = v.path;
    v.credits[v.depth - 1] = &f;
  }

  int cat = v.cat;
  if (cat == kCatDocuments || cat == kCatOther || cat == kCatMedia) {
    for (const auto& e : names.entries) {
      if (names.name(e) == ".git") {
        cat = kCatDeveloper;
        break;
      }
    }
  }
  const bool perEntry = v.depth == 0 || (inLibrary && v.depth <= 2);
  const uint32_t childRelStart =
      v.depth > 0 ? v.relStart
                  : (v.path == "/" ? 1 : v.path == "." ? 0 : static_cast<uint32_t>(v.path.size() + 1));

  size_t regular = 0;
  std::vector<std::string_view> entryComps;
  for (const auto& e : names.entries) {
    if (e.kind == platform::fileKind::regular) regular++;
    if (e.kind != platform::fileKind::folder) continue;
    const std::string_view name = names.name(e);
    int entryCat = cat;
    // Only the shallow places have rules of their own; deeper folders
    // inherit, so their components are never built.
    if (perEntry || v.depth <= 1) {
      entryComponents(comps, name, &entryComps);
      if (perEntry) entryCat = categoryOf(entryComps, home, repoRoots);
      if (skipDir(entryComps, fda)) continue;
    }
    visit child;
    child.parent = folder;
    child.path = childPath(v.path, name);
    child.nameStart = static_cast<uint32_t>(child.path.size() - name.size());
    child.relStart = childRelStart;
    child.depth = v.depth + 1;
    // A Trash folder outside ~/.Trash (the freedesktop ones) counts as
    // ~/.Trash does, whatever folder it lies in.
    const bool trash = std::find(trashFolders.begin(), trashFolders.end(), child.path) != trashFolders.end();
    child.cat = trash ? kCatOther : entryCat;
    child.credits = v.credits;
    pool->add(wg, [this, &wg, child = std::move(child), volume]() mutable {
      walkHomeDir(wg, std::move(child), volume);
    });
  }
  if (regular == 0) return;

  auto files = std::make_shared<folderFiles>();
  files->folder = std::move(folder);
  files->path = std::move(v.path);
  files->relStart = v.relStart;
  files->depth = v.depth;
  files->credits = v.credits;
  files->cat = cat;
  files->perEntry = perEntry;
  files->inLibrary = inLibrary;
  files->dev = volume.dev;
  // The listing moves to the files' record and comes back when they are
  // done here, so the worker keeps its buffers.
  std::swap(files->names, lister.names);
  const size_t n = files->names.entries.size();
  if (regular > kSplitFiles) {
    for (size_t from = kFilePart; from < n; from += kFilePart) {
      pool->add(wg, [this, files, from, n] {
        if (!pastDeadline()) creditFiles(*files, from, std::min(n, from + kFilePart));
      });
    }
    creditFiles(*files, 0, std::min(n, kFilePart));
    return;  // the last part to end frees the listing
  }
  creditFiles(*files, 0, n);
  std::swap(files->names, lister.names);
  if (lister.names.names.capacity() > kKeptListing) lister.names = {};
}

void storageScan::creditFiles(const folderFiles& files, size_t from, size_t to) {
  const platform::nameListing& names = files.names;
  const leading comps = leadingComponents(std::string_view(files.path).substr(files.relStart));
  std::array<int64_t, kCategoryCount> catBytes{};
  std::map<std::string, int64_t> libBytes;
  int64_t sum = 0;
  int64_t count = 0;
  const int64_t threshold = largeMin;
  std::vector<std::string_view> entryComps;
  for (size_t i = from; i < to; i++) {
    const auto& e = names.entries[i];
    if (e.kind != platform::fileKind::regular) continue;
    platform::fileStat st;
    // A file that vanished or changed into something else since the
    // listing has nothing to count.
    if (platform::statAt(files.folder->get(), names.cname(e), &st) != 0 || st.kind != platform::fileKind::regular) {
      continue;
    }
    if (!countOnce(seenInode, files.dev, st)) continue;
    const std::string_view name = names.name(e);
    int entryCat = files.cat;
    if (files.perEntry) {
      entryComponents(comps, name, &entryComps);
      entryCat = categoryOf(entryComps, home, repoRoots);
    }
    const int64_t alloc = allocOf(st);
    catBytes[entryCat] += alloc;
    if (entryCat == kCatSystem && files.inLibrary) {
      libBytes[std::string(files.depth == 1 ? name : comps.at[1])] += alloc;
    }
    sum += alloc;
    count++;
    if (alloc >= threshold) considerLarge(childPath(files.path, name), files.folder->get(), std::string(name));
  }
  if (count == 0) return;

  this->files.fetch_add(count);
  bytes.fetch_add(sum);
  std::lock_guard<std::mutex> lock(accMu);
  for (int i = 0; i < kCategoryCount; i++) homeCats[i] += catBytes[i];
  for (const auto& [name, b] : libBytes) libSystem[name] += b;
  for (Folder* f : files.credits) {
    if (f == nullptr) break;
    f->Bytes += sum;
    f->Files += count;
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
      if (platform::statAt(platform::kCwd, path.c_str(), &st) != 0) continue;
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
  if (error err = wg.failure()) stepFailedHere(err);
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
