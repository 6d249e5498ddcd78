/*
 * Measures what paths take on disk. walk sums allocated bytes and file count, tracks the newest
 * modification time, and optionally sums private bytes. It counts a single non-folder root
 * directly or hands a folder to walkTree, feeding every visited entry to one tally. Files with
 * more than one link are counted once by device and inode. A missing or unusable path yields an
 * empty result. The small helpers reject empty paths or ones holding a NUL byte before calling the
 * platform.
 */
#include "core/size.h"

#include <fcntl.h>

#include <unordered_set>

#include "core/paths.h"
#include "core/tree_walk.h"

namespace tarn {

namespace {

struct fileId {
  uint64_t dev;
  uint64_t ino;
  bool operator==(const fileId&) const = default;
};

struct fileIdHash {
  // Folds device and inode into one value before the standard hash. Equal ids always hash the
  // same; collisions are resolved by operator==.
  size_t operator()(const fileId& id) const { return std::hash<uint64_t>()(id.ino * 31 + id.dev); }
};

// Whether the system can be given `path` at all.
bool systemPath(const std::string& path) { return !path.empty() && !hasNulByte(path); }

// The running totals of one walk.
class tally {
 public:
  explicit tally(bool wantPrivate) : wantPrivate_(wantPrivate) {}

  // Counts one non-folder entry, named relative to `dirfd`.
  void add(int dirfd, const char* name, const platform::fileStat& st) {
    // Only multiply linked files can repeat, so only they are remembered.
    if (st.nlink > 1 && !seen_.insert(fileId{st.dev, st.ino}).second) return;
    // Allocated size, not length, per allocOf below.
    const int64_t alloc = allocOf(st);
    size_.bytes += alloc;
    size_.files++;
    // counted_ lets the first file set newest_ whatever the default fileTime compares as.
    if (!counted_ || newest_ < st.mtime) newest_ = st.mtime;
    counted_ = true;
    int64_t priv = alloc;
    if (wantPrivate_ && st.kind == platform::fileKind::regular) {
      int64_t bytes;
      // Private bytes are asked for only on regular files. If the call fails, the file's allocated
      // size is used instead.
      if (platform::privateSizeAt(dirfd, name, &bytes) == 0) priv = bytes;
    }
    size_.privateBytes += priv;
  }

  treeSize result() {
    // newest stays unset for an empty tree, so an empty result never claims a time.
    if (counted_) size_.newest = timestamp::fromUnix(newest_.sec, newest_.nsec);
    return size_;
  }

 private:
  const bool wantPrivate_;
  treeSize size_;
  bool counted_ = false;
  platform::fileTime newest_;
  std::unordered_set<fileId, fileIdHash> seen_;
};

}  // namespace

treeSize walk(const std::string& root, bool wantPrivate, const skipRule& skip) {
  tally t(wantPrivate);
  platform::fileStat st;
  // An empty path, a NUL byte or a failed stat gives the all-zero result rather than an error.
  if (!systemPath(root) || platform::statAt(AT_FDCWD, root.c_str(), &st) != 0) return t.result();
  // A file given as root is counted through the same tally, so private bytes and links work as for
  // files in a tree.
  if (st.kind != platform::fileKind::folder) {
    t.add(AT_FDCWD, root.c_str(), st);
    return t.result();
  }
  treeVisitor visitor;
  if (skip) {
    // The walker is not let into entries for which skip returns true. Without a skip rule every
    // entry is entered.
    visitor.enter = [&skip](const std::string& path, const platform::dirEntry& e) { return !skip(path, e); };
  }
  visitor.visit = [&t](const walkFolder& folder, const platform::dirEntry& e) {
    t.add(folder.fd, e.name.c_str(), e.stat);
  };
  walkTree(root, visitor);
  return t.result();
}

treeSize sizeOf(const std::string& path) { return walk(path, /*wantPrivate=*/false, nullptr); }

std::optional<int64_t> privateSize(const std::string& path) {
  int64_t bytes;
  if (!systemPath(path) || platform::privateSizeAt(AT_FDCWD, path.c_str(), &bytes) != 0) {
    return std::nullopt;
  }
  return bytes;
}

platform::volumeSpace diskSpace(const std::string& path) {
  return systemPath(path) ? platform::diskSpace(path) : platform::volumeSpace{};
}

bool exists(const std::string& path) {
  platform::fileStat st;
  return systemPath(path) && platform::statAt(AT_FDCWD, path.c_str(), &st) == 0;
}

// blocks counts 512-byte units, so 8 blocks give 4096 bytes. Without block counts, the byte length
// stands in.
int64_t allocOf(const platform::fileStat& meta) { return meta.hasBlocks ? meta.blocks * 512 : meta.size; }

}  // namespace tarn
