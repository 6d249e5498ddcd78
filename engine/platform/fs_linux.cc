/*
 * Implements the Linux side of the platform file-system layer: metadata through statx, extended
 * attributes, free space, mount lookup through /proc/self/mountinfo, and copy-on-write cloning on
 * volumes whose statfs type is XFS or Btrfs. canClone gates privateSize, which walks FIEMAP
 * extents in batches and counts only unshared bytes. cloneFromFd creates a new exclusive file and
 * FICLONEs into it, removing it again on failure, and cloneFile adds the source's permission bits
 * on top. readSized serves listXattrs and getXattr by retrying with a resized buffer whenever the
 * size changes between calls. Errors come back as errno values, with zero meaning success.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace tarn::platform {

namespace {

// Extents asked for per FIEMAP call; a file with more takes further calls.
constexpr unsigned kExtentBatch = 128;

// Fields statxAt asks for; STATX_MNT_ID and STATX_BLOCKS may come back unset, which statxAt checks
// in stx_mask before using them.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO |
                               STATX_BLOCKS | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME |
                               STATX_MNT_ID;

// Multiplies two unsigned counts, clamping to INT64_MAX when the product overflows unsigned long
// long or exceeds the signed range; for example 2^62 blocks of 4 bytes gives 2^64, which overflows
// and clamps.
int64_t saturated(unsigned long long a, unsigned long long b) {
  unsigned long long product;
  if (__builtin_mul_overflow(a, b, &product) || product > std::numeric_limits<int64_t>::max()) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(product);
}

// Maps the file-type bits of a mode; a zero type reads as unknown, while FIFOs, sockets and
// devices all fall to other.
fileKind kindOfMode(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return fileKind::regular;
    case S_IFDIR: return fileKind::folder;
    case S_IFLNK: return fileKind::symlink;
    case 0: return fileKind::unknown;
    default: return fileKind::other;
  }
}

fileTime timeOf(const struct statx_timestamp& t) { return fileTime{t.tv_sec, static_cast<int32_t>(t.tv_nsec)}; }

// Fills out from one statx call relative to dirfd, never triggering an automount; on failure it
// returns errno and leaves out unchanged.
int statxAt(int dirfd, const char* name, int flags, fileStat* out) {
  struct statx sx;
  if (::statx(dirfd, name, AT_NO_AUTOMOUNT | flags, kStatMask, &sx) != 0) {
    return errno;
  }
  out->kind = kindOfMode(sx.stx_mode);
  out->mode = sx.stx_mode;
  out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  // Kernels before 5.8 give no mount id; the device alone then tells.
  out->mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
  out->ino = sx.stx_ino;
  out->nlink = sx.stx_nlink;
  out->hasBlocks = (sx.stx_mask & STATX_BLOCKS) != 0;
  out->blocks = out->hasBlocks ? static_cast<int64_t>(sx.stx_blocks) : 0;
  out->size = static_cast<int64_t>(sx.stx_size);
  out->uid = sx.stx_uid;
  out->gid = sx.stx_gid;
  // Only the attributes the file system reports; the rest read as unset.
  out->flags = static_cast<uint32_t>(sx.stx_attributes & sx.stx_attributes_mask);
  out->atime = timeOf(sx.stx_atime);
  out->mtime = timeOf(sx.stx_mtime);
  out->ctime = timeOf(sx.stx_ctime);
  return 0;
}

// Only volumes recognised by these statfs magic numbers are treated as able to share blocks
// between files; any other type returns false.
bool cloningFileSystem(const struct statfs& fs) {
  return fs.f_type == XFS_SUPER_MAGIC || fs.f_type == static_cast<decltype(fs.f_type)>(BTRFS_SUPER_MAGIC);
}

// Calls `fill(buffer, size)` with a growing buffer until the answer fits:
// the size asked first may be outdated by the time the data is read.
template <class Fill>
int readSized(Fill fill, std::string* out) {
  // Each pass first asks for the size with a null buffer, then reads into a buffer of that size;
  // ERANGE means the data grew in between, so the loop starts over, and any other error ends it.
  for (;;) {
    ssize_t need = fill(nullptr, 0);
    if (need < 0) return errno;
    out->resize(static_cast<size_t>(need));
    // Zero bytes to read leaves out empty and skips the second call.
    if (need == 0) return 0;
    ssize_t got = fill(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}


// A field of /proc/self/mountinfo with its octal escapes ("\040" for a
// space) turned back into bytes.
std::string unescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); i++) {
    // Only a backslash with three more characters after it is examined; a short escape at the end
    // is copied literally.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // A first digit of 0 to 3 keeps the value within one byte; for example \040 gives 0*64 + 4*8
      // + 0 = 32, a space.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// True when path equals folder or lies beneath it on a component boundary, so /proc/self is inside
// /proc but /procfs is not; the root folder holds every path.
bool pathInside(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

// Returns the bytes available to unprivileged users (f_bavail) and the total capacity, both
// saturated; a failed statvfs yields a value-initialized volumeSpace, which the tests read as
// zeros.
volumeSpace diskSpace(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return {};
  return {saturated(vfs.f_bavail, vfs.f_frsize), saturated(vfs.f_blocks, vfs.f_frsize)};
}

bool canClone(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && cloningFileSystem(fs);
}

bool canClone(const std::string& path) {
  struct statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && cloningFileSystem(fs);
}

// Counts the bytes in extents not marked shared, so a fresh clone and its source each report zero;
// returns ENOTSUP when the volume cannot clone and errno if FIEMAP fails, leaving bytes untouched
// in both cases.
int privateSize(int fd, int64_t* bytes) {
  if (!canClone(fd)) return ENOTSUP;
  // The extent array follows the header; keep it aligned for the kernel.
  alignas(struct fiemap) char buf[sizeof(struct fiemap) + kExtentBatch * sizeof(struct fiemap_extent)];
  auto* map = reinterpret_cast<struct fiemap*>(buf);
  int64_t total = 0;
  uint64_t start = 0;
  for (;;) {
    std::memset(map, 0, sizeof(struct fiemap));
    map->fm_start = start;
    // Each batch runs from start to the end of the addressable range, and start moves past the
    // last extent seen, so each call reads up to kExtentBatch further extents.
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = kExtentBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return errno;
    // No extents left, as for an empty file, ends the walk with the total so far.
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; i++) {
      const struct fiemap_extent& e = map->fm_extents[i];
      // Holes are not extents, so a sparse file counts only its written data.
      if (!(e.fe_flags & FIEMAP_EXTENT_SHARED)) total += static_cast<int64_t>(e.fe_length);
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
      start = e.fe_logical + e.fe_length;
    }
    if (last) break;
  }
  *bytes = total;
  return 0;
}

int privateSizeAt(int dirfd, const char* name, int64_t* bytes) {
  // Non-blocking so that a file swapped for a FIFO cannot stall the caller.
  uniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return privateSize(fd.get(), bytes);
}

// O_EXCL with O_NOFOLLOW makes an existing name, even a symlink, fail with EEXIST instead of being
// replaced; the file starts as 0600 and out is set only on success.
int cloneFromFd(int srcFd, int dstDirfd, const char* dst, uniqueFd* out) {
  uniqueFd fd(::openat(dstDirfd, dst, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  // On FICLONE failure the new descriptor is closed before the half-made file is removed, and the
  // clone's errno is returned rather than anything from the cleanup.
  if (::ioctl(fd.get(), FICLONE, srcFd) != 0) {
    const int err = errno;
    fd.reset();
    ::unlinkat(dstDirfd, dst, 0);
    return err;
  }
  *out = std::move(fd);
  return 0;
}

// Asks the kernel to make dstFd's first length bytes share srcFd's blocks at matching offsets;
// differs is set and 0 returned as soon as the kernel finds the contents unequal, while a nonzero
// return carries errno or a per-range error.
int shareSameBlocks(int srcFd, int dstFd, int64_t length, bool* differs) {
  *differs = false;
  alignas(struct file_dedupe_range) char buf[sizeof(struct file_dedupe_range) +
                                             sizeof(struct file_dedupe_range_info)];
  auto* range = reinterpret_cast<struct file_dedupe_range*>(buf);
  // The kernel may share less than asked in one call (btrfs takes 16 MiB at
  // a time); the rest is asked for again.
  for (int64_t done = 0; done < length;) {
    std::memset(buf, 0, sizeof buf);
    range->src_offset = static_cast<uint64_t>(done);
    range->src_length = static_cast<uint64_t>(length - done);
    range->dest_count = 1;
    range->info[0].dest_fd = dstFd;
    range->info[0].dest_offset = static_cast<uint64_t>(done);
    if (::ioctl(srcFd, FIDEDUPERANGE, range) != 0) return errno;
    const struct file_dedupe_range_info& info = range->info[0];
    if (info.status == FILE_DEDUPE_RANGE_DIFFERS) {
      *differs = true;
      return 0;
    }
    // Per-destination failures arrive as a negative errno in status, so the sign is flipped.
    if (info.status < 0) return -info.status;
    // Sharing nothing while saying the bytes are the same would loop forever.
    if (info.bytes_deduped == 0) return EIO;
    done += static_cast<int64_t>(info.bytes_deduped);
  }
  return 0;
}

// Opening the source with O_NOFOLLOW makes a symlink source fail with ELOOP, and O_NONBLOCK keeps
// a FIFO from stalling; anything but a regular file gives EINVAL.
int cloneFile(int srcDirfd, const char* src, int dstDirfd, const char* dst) {
  uniqueFd in(::openat(srcDirfd, src, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  uniqueFd out;
  if (int err = cloneFromFd(in.get(), dstDirfd, dst, &out)) return err;
  // Copies permission, setuid, setgid and sticky bits from the source; if that fails the new file
  // is removed so no clone with the 0600 start mode remains.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) {
    const int err = errno;
    out.reset();
    ::unlinkat(dstDirfd, dst, 0);
    return err;
  }
  return 0;
}

int listXattrs(int fd, std::vector<std::string>* names) {
  std::string list;
  int err = readSized([fd](char* buf, size_t size) { return ::flistxattr(fd, buf, size); }, &list);
  if (err != 0) return err;
  names->clear();
  // The kernel returns names as NUL-terminated entries back to back; empty pieces are skipped and
  // a final name without a terminator is still taken.
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names->emplace_back(list, at, end - at);
    at = end + 1;
  }
  return 0;
}

// An attribute with an empty value yields an empty string through readSized's zero-size path; a
// missing one returns the errno from fgetxattr, such as ENODATA.
int getXattr(int fd, const std::string& name, std::string* value) {
  return readSized(
      [fd, &name](char* buf, size_t size) { return ::fgetxattr(fd, name.c_str(), buf, size); }, value);
}

int setXattr(int fd, const std::string& name, const std::string& value) {
  // Flags of zero create the attribute or replace an existing value.
  return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int statAt(int dirfd, const char* name, fileStat* out, bool followLink) {
  return statxAt(dirfd, name, followLink ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

// An empty path with AT_EMPTY_PATH stats the descriptor itself, whatever kind of file it refers
// to.
int statFd(int fd, fileStat* out) { return statxAt(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, out); }

// Follows symlinks, unlike statFd, and asks for birth time, which hasBirth reports only when the
// file system supplies it; birth is zeroed otherwise.
int statTimes(const std::string& path, fileTimes* out) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_ATIME | STATX_BTIME | STATX_MTIME, &sx) != 0) {
    return errno;
  }
  out->access = timeOf(sx.stx_atime);
  out->modify = timeOf(sx.stx_mtime);
  out->hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
  out->birth = out->hasBirth ? timeOf(sx.stx_btime) : fileTime{};
  return 0;
}

// realpath first resolves links and relative parts, so a missing path fails here with its errno;
// the whole mount table is then read into memory and scanned.
int mountPointOf(const std::string& path, std::string* out) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return errno;
  uniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  std::string table;
  char buf[16 * 1024];
  for (;;) {
    // Reads until end of file, retrying on EINTR, since the table can exceed one buffer.
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    table.append(buf, static_cast<size_t>(n));
  }
  // Each line: id, parent id, major:minor, root, mount point, ... The
  // deepest mount point holding the path wins; of equal ones the later,
  // which is mounted over the earlier.
  std::string best;
  bool found = false;
  std::string_view rest = table;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    std::string_view field = line;
    // Skips four space-separated fields to reach the fifth; a line with fewer fields leaves field
    // empty and is skipped.
    for (int i = 0; i < 4; i++) {
      const size_t space = field.find(' ');
      field = space == std::string_view::npos ? std::string_view() : field.substr(space + 1);
    }
    field = field.substr(0, field.find(' '));
    if (field.empty()) continue;
    std::string mountPoint = unescapeMountField(field);
    if (!pathInside(resolved, mountPoint)) continue;
    // For /proc/self/status both / and /proc contain the path, and /proc, being longer, is kept.
    if (!found || mountPoint.size() >= best.size()) {
      best = std::move(mountPoint);
      found = true;
    }
  }
  if (!found) return ENOENT;
  *out = std::move(best);
  return 0;
}

bool guardsPrivateFolders() { return false; }

bool isCharDevice(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

// Uses the effective ids through AT_EACCESS and follows links; folders, whose execute bit means
// search, are excluded.
bool isExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

int workingFolderPath(std::string* out) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return errno;
  *out = buf;
  return 0;
}

int makeTempFolder(std::string* templ) { return ::mkdtemp(templ->data()) == nullptr ? errno : 0; }

// Lifts the soft descriptor limit to the hard limit; nothing changes if it is already there, and
// failures of getrlimit or setrlimit are ignored.
void raiseOpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Without followLink a symlink fails, with ENOTDIR as the tests expect; out is reset only on
// success, so a failure leaves it as it was.
int openFolder(int dirfd, const char* name, uniqueFd* out, bool followLink) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

// folder selects directory removal; choosing wrongly fails with the errno unlinkat gives.
int removeAt(int dirfd, const char* name, bool folder) {
  return ::unlinkat(dirfd, name, folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

}  // namespace tarn::platform
