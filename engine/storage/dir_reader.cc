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

dirListing readDirAttrs(const std::string& path, bool followLink) {
  dirListing out;
  platform::uniqueFd fd;
  if (int err = platform::openFolder(AT_FDCWD, path.c_str(), &fd, followLink)) {
    out.err = err;
    return out;
  }
  platform::fileStat self;
  if (int err = platform::statFd(fd.get(), &self)) {
    out.err = err;
    return out;
  }
  out.dev = self.dev;

  std::unique_ptr<pooledReader> r = attrBufPool().take();
  // Only regular files are stat'ed: folders and links need nothing beyond
  // their type, which the listing gives (entries of unknown type are stat'ed
  // by the reader so their type is known).
  int err = r->reader.read(fd.get(), platform::statPolicy::files, &r->raw);
  if (err != 0 && r->raw.empty() && (err == ENOTSUP || err == EINVAL)) {
    attrBufPool().give(std::move(r));
    return readDirLstat(path);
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
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    out.err = errno;
    return out;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    out.err = errno;
    ::close(fd);
    return out;
  }
  std::vector<std::string> names;
  int readErr = 0;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      readErr = errno;
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
    out.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  out.dev = self.st_dev;
  out.err = readErr;
  return out;
}

}  // namespace tarn
