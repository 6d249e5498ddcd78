#include "core/clone_replace.h"

#include <cerrno>
#include <new>
#include <utility>

#include "base/paths.h"
#include "base/timestamp.h"
#include "platform/file_io.h"

namespace tarn {

namespace {

// The attribute that holds a file's capabilities.
constexpr const char* kCapabilityAttr = "security.capability";

std::string tempName(const std::string& base) {
  const timestamp now = timestamp::now();
  return ".tarn-clone-" + std::to_string(now.unixSeconds() * 1'000'000'000 + now.nanos()) + "-" + base;
}

// The temporary clone in one folder, removed when it goes away unless it
// was renamed into place (kept). A name that by then holds some other file
// is left alone: only what this run made is removed.
class tempClone {
 public:
  tempClone(int dirfd, std::string name, platform::uniqueFd fd)
      : dirfd_(dirfd), name_(std::move(name)), fd_(std::move(fd)) {}
  ~tempClone() {
    if (kept_) return;
    platform::fileStat mine, there;
    const bool knowMine = platform::statFd(fd_.get(), &mine) == 0;
    const bool other = knowMine && platform::statAt(dirfd_, name_.c_str(), &there) == 0 &&
                       (there.dev != mine.dev || there.ino != mine.ino);
    fd_.reset();
    if (!other) platform::removeAt(dirfd_, name_.c_str(), /*folder=*/false);
  }
  tempClone(const tempClone&) = delete;
  tempClone& operator=(const tempClone&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  int dirfd_;
  std::string name_;
  platform::uniqueFd fd_;
  bool kept_ = false;
};

// Gives the clone the dup's owner, group, attributes and mode, in that
// order: a change of owner drops file capabilities and set-id bits, so
// those come after it.
error copyMetadata(int fd, const dupFile& dup, const xattrMap& attrs) {
  const std::string& path = dup.path;
  if (int err = platform::setOwner(fd, dup.uid, dup.gid)) return error::fromErrno("chown " + path, err);
  for (const auto& [name, value] : attrs) {
    if (int err = platform::setXattr(fd, name, value)) return error::fromErrno("setxattr " + path, err);
  }
  if (int err = platform::setMode(fd, modeBits(dup.mode))) return error::fromErrno("chmod " + path, err);
  // The system may refuse a set-group-id bit or add attributes of its own
  // without saying so; the clone must match in full or not replace the dup.
  platform::fileStat st;
  if (int err = platform::statFd(fd, &st)) return error::fromErrno("stat " + path, err);
  if ((st.mode & 07777) != modeBits(dup.mode) || st.uid != dup.uid || st.gid != dup.gid) {
    return error(path + ": its mode, owner or group could not be given to the clone");
  }
  auto now = readXattrs(fd, path);
  if (!now.ok() || !sameAttrs(attrs, *now)) return error(path + " has different extended attributes");
  return error();
}

}  // namespace

uint32_t modeBits(uint32_t mode) { return mode & 07777; }

bool sameAttrs(const xattrMap& a, const xattrMap& b) { return a == b; }

errorOr<xattrMap> readXattrs(int fd, const std::string& pathForErrors) {
  std::vector<std::string> names;
  if (int err = platform::listXattrs(fd, &names)) return error::fromErrno("listxattr " + pathForErrors, err);
  xattrMap attrs;
  for (const std::string& name : names) {
    std::string value;
    if (int err = platform::getXattr(fd, name, &value)) return error::fromErrno("getxattr " + pathForErrors, err);
    attrs.emplace(name, std::move(value));
  }
  return attrs;
}

bool unchanged(const dupFile& recorded, const platform::fileStat& now) {
  return now.kind == platform::fileKind::regular && now.dev == recorded.dev && now.ino == recorded.ino &&
         now.size == recorded.size && now.nlink == 1 && now.mtime == recorded.mtime && now.ctime == recorded.ctime;
}

errorOr<platform::uniqueFd> openUnchanged(const dupFile& f) {
  platform::uniqueFd fd;
  if (int err = openContent(platform::kCwd, f.path.c_str(), &fd)) return error::fromErrno("open " + f.path, err);
  platform::fileStat st;
  if (platform::statFd(fd.get(), &st) != 0 || !unchanged(f, st)) return error(f.path + " changed since the scan");
  return fd;
}

namespace {

// The dup, open read-only in its folder, after the checks every way of
// sharing makes first: still the file the scan saw, with the keeper's
// extended attributes.
struct checkedDup {
  platform::uniqueFd dir;
  platform::uniqueFd fd;
  std::string base;
};

error openCheckedDup(const dupFile& dup, const xattrMap& keeperAttrs, checkedDup* out) {
  const error changed(dup.path + " changed since the scan");
  // Everything after this happens relative to the dup's folder, proven to
  // be the right one by finding the recorded file in it, so a folder on
  // the way swapped for a link cannot send the work elsewhere.
  const std::string folder = dirName(dup.path);
  out->base = baseName(dup.path);
  if (int err = platform::openFolder(platform::kCwd, folder.c_str(), &out->dir)) {
    return error::fromErrno("open " + folder, err);
  }
  if (int err = openContent(out->dir.get(), out->base.c_str(), &out->fd)) {
    return err == ENOENT || err == ELOOP ? changed : error::fromErrno("open " + dup.path, err);
  }
  platform::fileStat st;
  if (platform::statFd(out->fd.get(), &st) != 0 || !unchanged(dup, st)) return changed;
  auto dupAttrs = readXattrs(out->fd.get(), dup.path);
  if (!dupAttrs.ok() || !sameAttrs(keeperAttrs, *dupAttrs)) return error(dup.path + " has different extended attributes");
  return error();
}

}  // namespace

error replaceWithClone(int keeperFd, const dupFile& keeper, const dupFile& dup, const xattrMap& keeperAttrs,
                       fileHasher& hasher) {
  checkedDup checked;
  if (error err = openCheckedDup(dup, keeperAttrs, &checked)) return err;
  const platform::uniqueFd& dir = checked.dir;
  const std::string& base = checked.base;

  const std::string name = tempName(base);
  platform::uniqueFd fd;
  if (int err = platform::cloneFromFd(keeperFd, dir.get(), name.c_str(), &fd)) {
    return error::fromErrno("clone " + keeper.path, err);
  }
  tempClone clone(dir.get(), name, std::move(fd));
  // A new clone has none of its blocks in memory; asking for them now lets
  // the reads run while its metadata is set, before the digest needs them
  // (a tenth off the time of replacing 32,808 small files on a loop volume).
  platform::prefetchWhole(clone.fd());
  if (error err = copyMetadata(clone.fd(), dup, keeperAttrs)) return err;

  // The keeper may have been written since it was checked; only a clone
  // with the dup's own content may take its place.
  fileDigest d = hasher.hashFd(clone.fd(), 0, dup.path);
  if (d.err || d.sum != dup.sum) return error("clone of " + keeper.path + " doesn't match");

  if (int err = platform::setTimes(clone.fd(), dup.atime, dup.mtime)) {
    return error::fromErrno("utimes " + dup.path, err);
  }

  platform::fileStat st;
  if (platform::statAt(dir.get(), base.c_str(), &st) != 0 || !unchanged(dup, st)) {
    return error(dup.path + " changed during the swap");
  }
  if (int err = platform::renameAt(dir.get(), clone.name().c_str(), dir.get(), base.c_str(), /*replace=*/true)) {
    return error::fromErrno("rename " + dup.path, err);
  }
  clone.keep();
  return error();
}

error shareWithKeeper(int keeperFd, const dupFile& keeper, const dupFile& dup, const xattrMap& keeperAttrs,
                      bool* unsupported) {
  // Sharing blocks counts as a write to the kernel, which then drops a
  // file's set-id bits and capabilities: such a dup gets a clone instead.
  *unsupported = (dup.mode & platform::kModeSetId) != 0 || keeperAttrs.count(kCapabilityAttr) > 0;
  if (*unsupported) return error(dup.path + " would lose its set-id bits or capabilities");
  checkedDup checked;
  if (error err = openCheckedDup(dup, keeperAttrs, &checked)) return err;
  // A dup whose blocks are all shared by now (a run before this one shared
  // it) would give nothing back, yet count its bytes again.
  int64_t priv = 0;
  if (dup.priv > 0 && platform::privateSize(checked.fd.get(), &priv) == 0 && priv == 0) {
    return error(dup.path + " changed since the scan");
  }
  bool differs = false;
  if (int err = platform::shareSameBlocks(keeperFd, checked.fd.get(), dup.size, &differs)) {
    *unsupported = err == EOPNOTSUPP || err == ENOTTY;
    return error::fromErrno("share " + dup.path, err);
  }
  if (differs) return error("clone of " + keeper.path + " doesn't match");
  return error();
}

namespace {

// Counts every dup of the group as replaced or skipped, one after another.
void replaceGroup(const dupGroup& g, fileHasher& hasher, dedupeOutcome& out) {
  auto keeper = openUnchanged(g.keeper);
  if (!keeper.ok()) {
    out.skipped += static_cast<int64_t>(g.dups.size());
    return;
  }
  auto attrs = readXattrs(keeper->get(), g.keeper.path);
  if (!attrs.ok()) {
    out.skipped += static_cast<int64_t>(g.dups.size());
    return;
  }
  for (const dupFile& dup : g.dups) {
    // In place where the volume and the file allow it, else a clone
    // renamed over the dup.
    bool unsupported = false;
    error err = shareWithKeeper(keeper->get(), g.keeper, dup, *attrs, &unsupported);
    if (unsupported) err = replaceWithClone(keeper->get(), g.keeper, dup, *attrs, hasher);
    if (err) {
      out.skipped++;
    } else {
      out.replaced++;
      out.bytes += dup.priv;
    }
  }
}

}  // namespace

dedupeOutcome applyDedupe(const std::vector<dupGroup>& groups) {
  dedupeOutcome out;
  fileHasher hasher;
  for (const dupGroup& g : groups) {
    const int64_t countedBefore = out.replaced + out.skipped;
    try {
      replaceGroup(g, hasher, out);
    } catch (const std::bad_alloc&) {
      // Out of memory: the dups not reached are left as they are, counted
      // as skipped. Anything else reaches the item, whose error it becomes.
      out.skipped += countedBefore + static_cast<int64_t>(g.dups.size()) - (out.replaced + out.skipped);
    }
  }
  return out;
}

}  // namespace tarn
