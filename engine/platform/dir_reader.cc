#include "platform/dir_reader.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace tarn::platform {

namespace {

// A folder reader with its 128 KiB buffer, and the listing vector it fills,
// kept between folders so a scan allocates them once per worker rather than
// once per folder.
struct pooledReader {
  dirReader reader;
  std::vector<dirEntry> raw;
};

// The process-wide pool of readers. Idle readers stay for later scans; the
// pool never holds more than the most readers ever used at once.
class readerPool {
 public:
  std::unique_ptr<pooledReader> take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.empty()) return std::make_unique<pooledReader>();
    auto r = std::move(idle_.back());
    idle_.pop_back();
    return r;
  }
  void give(std::unique_ptr<pooledReader> r) {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(r));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<pooledReader>> idle_;  // guarded by mu_
};

readerPool& readers() {
  static readerPool* pool = new readerPool;  // outlives every scan thread
  return *pool;
}

}  // namespace

dirListing readDirAttrsAt(int parent, const std::string& name, bool followLink) {
  dirListing out;
  auto fd = std::make_shared<uniqueFd>();
  if (int err = openFolder(parent, name.c_str(), fd.get(), followLink)) {
    out.err = err;
    return out;
  }
  fileStat self;
  if (int err = statFd(fd->get(), &self)) {
    out.err = err;
    return out;
  }
  out.dev = self.dev;
  out.mount = self.mount;
  out.folder = fd;

  std::unique_ptr<pooledReader> r = readers().take();
  // Only regular files are stat'ed: folders and links need nothing beyond
  // their type, which the listing gives (entries of unknown type are stat'ed
  // by the reader so their type is known).
  out.err = r->reader.read(fd->get(), statPolicy::files, &r->raw);
  out.entries.reserve(r->raw.size());
  for (dirEntry& e : r->raw) {
    // A file that vanished between listing and status has nothing to count.
    if (e.kind == fileKind::regular && !e.hasStat) continue;
    out.entries.push_back(std::move(e));
  }
  r->raw.clear();
  readers().give(std::move(r));
  return out;
}

dirListing readDirLstat(const std::string& path) {
  dirListing out;
  fileStat self;
  if (int err = statAt(AT_FDCWD, path.c_str(), &self)) {
    out.err = err;
    return out;
  }
  if (self.kind != fileKind::folder) {
    out.err = ENOTDIR;
    return out;
  }
  uniqueFd fd;
  if (int err = openFolder(AT_FDCWD, path.c_str(), &fd)) {
    out.err = err;
    return out;
  }
  std::vector<dirEntry> listed;
  dirReader reader;
  out.err = reader.read(fd.get(), statPolicy::kindsOnly, &listed);
  std::sort(listed.begin(), listed.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  for (dirEntry& e : listed) {
    if (!e.hasStat && statAt(fd.get(), e.name.c_str(), &e.stat) != 0) continue;
    e.hasStat = true;
    e.kind = e.stat.kind;
    out.entries.push_back(std::move(e));
  }
  out.dev = self.dev;
  return out;
}

}  // namespace tarn::platform
