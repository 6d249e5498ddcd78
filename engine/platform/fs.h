#pragma once

// The file system as the engine needs it, behind one small interface so the
// rest of the code never names an operating system: volume totals, private
// sizes and clones, extended attributes, metadata and folders opened by
// descriptor. Reading folders is in dir_reader.h, reading and writing files
// in file_io.h.
//
// Calls return 0 or an errno value (never throw); the caller adds the context
// (path, operation) when it turns one into an error message. Every descriptor
// opened here is close-on-exec. Nothing here keeps shared state: any thread
// may call anything.

#include <fcntl.h>  // AT_FDCWD, for calls given a path rather than a folder
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tarn::platform {

// The folder descriptor that stands for the working folder: calls given it
// take their names as paths.
inline constexpr int kCwd = AT_FDCWD;

// The free bytes available to an unprivileged user and the total bytes of the
// volume that holds `path`; both 0 when the volume cannot be examined.
struct volumeSpace {
  int64_t free = 0;
  int64_t capacity = 0;
};
volumeSpace diskSpace(const std::string& path);

// Whether the volume holding the open descriptor can share blocks between
// files (clones): XFS and btrfs here. Reflink-less XFS reads as able; a clone
// there fails with EOPNOTSUPP, which callers treat as any failed clone.
bool canClone(int fd);
bool canClone(const std::string& path);

// What deleting the file would really free: the bytes of its extents that no
// other file shares. Fails with ENOTSUP on volumes that cannot clone (there
// every block is private and callers use the allocated size), with the open
// or ioctl error otherwise. A symbolic link is not followed (it fails).
int privateSize(int fd, int64_t* bytes);
int privateSizeAt(int dirfd, const char* name, int64_t* bytes);

// Makes `dst` (which must not exist) a clone of the regular file `src`,
// sharing its blocks; `src` is not followed when it is a symbolic link.
// Both names are relative to their folder descriptors (AT_FDCWD for the
// working folder). The new file gets the source's permission bits. On
// failure nothing is left at `dst`.
int cloneFile(int srcDirfd, const char* src, int dstDirfd, const char* dst);

// Makes the new file `dst` in the folder `dstDirfd` (it must not exist; a
// symbolic link there is not followed) a clone of the open regular file
// `srcFd`, and hands back a read-write descriptor to it in `out`. The new
// file belongs to the calling process's user and group with mode 0600 and
// has no extended attributes; the caller sets what it needs through `out`.
// On failure nothing is left at `dst` and `out` is untouched.
int cloneFromFd(int srcFd, int dstDirfd, const char* dst, uniqueFd* out);

// Makes the first `length` bytes of the open regular file `dstFd` share the
// blocks that hold the same bytes of `srcFd`, once the kernel, holding both
// files locked, has found those bytes equal. No byte of either file changes,
// nor the destination's inode, owner, mode, times or attributes. `dstFd` may
// be open read-only when the caller owns the file. Returns 0 with `differs`
// false when all of it is shared, 0 with `differs` true when the bytes
// differ (nothing more is shared), or the error: EOPNOTSUPP or ENOTTY where
// the volume cannot share blocks this way.
int shareSameBlocks(int srcFd, int dstFd, int64_t length, bool* differs);

// Extended attributes of an open file. listXattrs gives the names;
// getXattr one value; setXattr creates or replaces one value.
int listXattrs(int fd, std::vector<std::string>* names);
int getXattr(int fd, const std::string& name, std::string* value);
int setXattr(int fd, const std::string& name, const std::string& value);

enum class fileKind : uint8_t { unknown, regular, folder, symlink, other };

struct fileTime {
  int64_t sec = 0;
  int32_t nsec = 0;
  friend bool operator<(const fileTime& a, const fileTime& b) {
    return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
  }
  friend bool operator==(const fileTime& a, const fileTime& b) = default;
};

// The set-user-id and set-group-id bits of a file's mode.
inline constexpr uint32_t kModeSetId = 06000;

// Metadata of one file as read without following a final symbolic link.
struct fileStat {
  fileKind kind = fileKind::unknown;
  uint32_t mode = 0;     // type and permission bits, as st_mode
  uint64_t dev = 0;      // the volume's device number, 64-bit
  uint64_t mount = 0;    // the mount it was reached through; 0 when unknown
  uint64_t ino = 0;
  uint64_t nlink = 0;
  int64_t blocks = 0;    // allocated 512-byte blocks; see hasBlocks
  bool hasBlocks = false;  // false when the volume gave no block count
  int64_t size = 0;      // logical length in bytes
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t flags = 0;    // the file's attribute flags (immutable, append-only...)
  fileTime atime;
  fileTime mtime;
  fileTime ctime;        // last change of content or metadata
};

// The attribute flag macOS sets on a file whose data is not stored on this
// machine (an evicted cloud file); no Linux attribute uses the bit.
inline constexpr uint32_t kFlagDataless = 0x40000000;

// Metadata of `name` relative to `dirfd` (a final symbolic link is read
// itself unless `followLink`), or of an open descriptor.
int statAt(int dirfd, const char* name, fileStat* out, bool followLink = false);
int statFd(int fd, fileStat* out);

// The mounted file system a folder lies on: its device and, where the
// system tells mounts apart, the mount. A walk that must stay on one volume
// compares these, so it stops at bind mounts of the same volume as well as
// at other volumes.
struct volumeId {
  uint64_t dev = 0;
  uint64_t mount = 0;  // 0 when unknown
  bool sameAs(const volumeId& other) const {
    return dev == other.dev && (mount == 0 || other.mount == 0 || mount == other.mount);
  }
};

// Whether two folders lie on one mounted file system: the same device and,
// where the system tells mounts apart, the same mount. A bind mount of a
// folder of the same volume is another mount, so walks that must stay on
// their file system (like du -x) stop at it too.
inline bool sameFileSystem(const fileStat& a, const fileStat& b) {
  return volumeId{a.dev, a.mount}.sameAs({b.dev, b.mount});
}

// The access, creation and modification times of the file at `path`,
// following symbolic links. `hasBirth` is false where the volume keeps no
// creation time.
struct fileTimes {
  fileTime access;
  fileTime birth;
  fileTime modify;
  bool hasBirth = false;
};
int statTimes(const std::string& path, fileTimes* out);

// The folder on which the volume holding `path` is mounted (`path` with its
// symbolic links resolved lies inside it). Returns the errno of a path that
// cannot be resolved, or of a mount table that cannot be read.
int mountPointOf(const std::string& path, std::string* out);

// Whether the system keeps private folders of the user's own home from the
// user's programs until the user grants them access, as macOS's Full Disk
// Access does (Mail, Safari, app containers). Linux guards no such folders:
// whatever the user may read, tarn may read.
bool guardsPrivateFolders();

// Whether the open descriptor is a character device (a terminal, the null
// device): something to talk to, not a file to read.
bool isCharDevice(int fd);

// Whether `path` (links followed) is something other than a folder that
// this process, by its effective user and group, may run.
bool isExecutable(const std::string& path);

// The absolute path of the working folder.
int workingFolderPath(std::string* out);

// Makes a new folder private to this user from `templ`, a path whose name
// ends in "XXXXXX": they are replaced by characters that make it unique, in
// `templ` itself.
int makeTempFolder(std::string* templ);

// Raises this process's soft limit on open descriptors to its hard limit,
// once at start: the storage walk keeps a folder open while its subfolders
// wait their turn on the pool. Best effort, silent.
void raiseOpenFileLimit();

// Opens the folder `name` relative to `dirfd` for reading its entries. A
// symbolic link as the last element is not followed unless `followLink`:
// it fails with ENOTDIR, like any other non-folder.
int openFolder(int dirfd, const char* name, uniqueFd* out, bool followLink = false);

// Removes the entry `name` of the folder `dirfd`: an empty folder when
// `folder` is true, else a file or a symbolic link itself.
int removeAt(int dirfd, const char* name, bool folder);

}  // namespace tarn::platform
