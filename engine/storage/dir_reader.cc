#include "storage/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/fs.h"

namespace tarn {

namespace {

// A platform folder reader with its 128 KiB buffer, and the listing vector
// it fills, kept between folders so a scan allocates them once per worker
// rather than once per folder.
struct pooledReader {
  platform::dirReader reader;
  std::vector<platform::dirEntry> raw;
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

readerPool& attrBufPool() {
  static readerPool* pool = new readerPool;  // outlives every scan thread
  return *pool;
}

uint32_t typeOf(platform::fileKind kind) {
  switch (kind) {
    case platform::fileKind::regular: return kTypeFile;
    case platform::fileKind::folder: return kTypeFolder;
    case platform::fileKind::symlink: return kTypeSymlink;
    default: return kTypeOther;
  }
}

int64_t allocatedBytes(const platform::fileStat& st) {
  return st.hasBlocks ? st.blocks * 512 : st.size;
}

uint32_t linkCount(uint64_t nlink) {
  return nlink > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nlink);
}

}  // namespace

namespace {

// The slow route over an open folder: every name, then one status call for
// each relative to the folder, in name order.
void readByStatus(int fd, dirListing* out) {
  // readdir takes the descriptor over; the listing keeps its own.
  DIR* dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) {
    out->err = errno;
    return;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      out->err = errno;
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    dirEntry e;
    e.ino = st.st_ino;
    if (S_ISREG(st.st_mode)) {
      e.typ = kTypeFile;
      e.nlink = linkCount(st.st_nlink);
      e.alloc = static_cast<int64_t>(st.st_blocks) * 512;
    } else if (S_ISDIR(st.st_mode)) {
      e.typ = kTypeFolder;
    } else if (S_ISLNK(st.st_mode)) {
      e.typ = kTypeSymlink;
    }
    e.name = std::move(name);
    out->entries.push_back(std::move(e));
  }
}

}  // namespace

dirListing readDirAttrsAt(int parent, const std::string& name, bool followLink) {
  dirListing out;
  auto fd = std::make_shared<platform::uniqueFd>();
  if (int err = platform::openFolder(parent, name.c_str(), fd.get(), followLink)) {
    out.err = err;
    return out;
  }
  platform::fileStat self;
  if (int err = platform::statFd(fd->get(), &self)) {
    out.err = err;
    return out;
  }
  out.dev = self.dev;
  out.mount = self.mount;
  out.folder = fd;

  std::unique_ptr<pooledReader> r = attrBufPool().take();
  // Only regular files are stat'ed: folders and links need nothing beyond
  // their type, which the listing gives (entries of unknown type are stat'ed
  // by the reader so their type is known).
  int err = r->reader.read(fd->get(), platform::statPolicy::files, &r->raw);
  if (err != 0 && r->raw.empty() && (err == ENOTSUP || err == EINVAL)) {
    attrBufPool().give(std::move(r));
    out.err = 0;
    readByStatus(fd->get(), &out);
    return out;
  }
  out.err = err;
  out.entries.reserve(r->raw.size());
  for (platform::dirEntry& raw : r->raw) {
    dirEntry e;
    e.typ = typeOf(raw.kind);
    e.ino = raw.ino;
    if (e.typ == kTypeFile) {
      // A file that vanished between listing and status has nothing to count.
      if (!raw.hasStat) continue;
      e.ino = raw.stat.ino;
      e.nlink = linkCount(raw.stat.nlink);
      e.alloc = allocatedBytes(raw.stat);
    }
    e.name = std::move(raw.name);
    out.entries.push_back(std::move(e));
  }
  r->raw.clear();
  attrBufPool().give(std::move(r));
  return out;
}

dirListing readDirLstat(const std::string& path) {
  dirListing out;
  struct stat self;
  if (::lstat(path.c_str(), &self) != 0) {
    out.err = errno;
    return out;
  }
  if (!S_ISDIR(self.st_mode)) {
    out.err = ENOTDIR;
    return out;
  }
  platform::uniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    out.err = errno;
    return out;
  }
  readByStatus(fd.get(), &out);
  out.dev = self.st_dev;
  return out;
}

}  // namespace tarn
