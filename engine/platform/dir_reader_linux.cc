/*
 * Reads folders on Linux with getdents64 into the reader's 128 KiB buffer, walking its
 * variable-length records and dropping "." and "..". read first collects every name, then stats
 * the entries the policy chooses, relative to the folder descriptor. list instead packs the names
 * into one string and stats only the entries whose type is unknown.
 */
#include "platform/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn::platform {

namespace {

// One getdents64 call fills up to this much; 128 KiB holds a few thousand
// entries, so most folders are listed in one or two calls.
constexpr size_t kDirBufferSize = 128 * 1024;

// DT_UNKNOWN stays unknown, so that read and list stat the entry to learn its kind.
fileKind kindOfDirentType(unsigned char type) {
  switch (type) {
    case DT_REG: return fileKind::regular;
    case DT_DIR: return fileKind::folder;
    case DT_LNK: return fileKind::symlink;
    case DT_UNKNOWN: return fileKind::unknown;
    default: return fileKind::other;
  }
}

}  // namespace

dirReader::dirReader() : buf_(new char[kDirBufferSize]) {}

int dirReader::read(int fd, statPolicy policy, std::vector<dirEntry>* entries) {
  entries->clear();
  int err = 0;
  for (;;) {
    // Each call continues where the last one stopped, and 0 means the folder is exhausted.
    ssize_t n = ::getdents64(fd, buf_.get(), kDirBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf_.get() + off);
      // Records vary in length, so d_reclen, not the name length, finds the next one.
      off += d->d_reclen;
      const char* name = d->d_name;
      // Skips exactly "." and "..", while a name like ".x" is kept.
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      dirEntry& e = entries->emplace_back();
      e.name = name;
      e.kind = kindOfDirentType(d->d_type);
      e.ino = d->d_ino;
    }
  }
  // The stats run after the listing ends, even after a failed listing, so the entries already read
  // still get their metadata and the error is returned afterwards.
  for (dirEntry& e : *entries) {
    bool wanted = e.kind == fileKind::unknown ||
                  (policy == statPolicy::files && e.kind == fileKind::regular) ||
                  (policy == statPolicy::nonFolders && e.kind != fileKind::folder);
    if (!wanted) continue;
    if (statAt(fd, e.name.c_str(), &e.stat) == 0) {
      e.hasStat = true;
      // The status wins over the listing's type if the entry was replaced in the meantime.
      e.kind = e.stat.kind;
    }
  }
  return err;
}

int dirReader::list(int fd, nameListing* out) {
  out->names.clear();
  out->entries.clear();
  for (;;) {
    ssize_t n = ::getdents64(fd, buf_.get(), kDirBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf_.get() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      nameListing::entry e;
      e.kind = kindOfDirentType(d->d_type);
      if (e.kind == fileKind::unknown) {
        fileStat st;
        if (statAt(fd, name, &st) != 0) continue;
        e.kind = st.kind;
      }
      // Entries hold offsets into names rather than pointers, so they stay valid as the string
      // grows and reallocates.
      e.name = static_cast<uint32_t>(out->names.size());
      e.len = static_cast<uint32_t>(std::strlen(name));
      out->names.append(name, e.len + 1);  // with its NUL
      out->entries.push_back(e);
    }
  }
}

bool folderReadable(const std::string& path) {
  uniqueFd fd;
  if (openFolder(AT_FDCWD, path.c_str(), &fd, /*followLink=*/true) != 0) return false;
  // The first listing call is the one a guarded folder refuses.
  char buf[4096];
  ssize_t n;
  do {
    n = ::getdents64(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  // An empty folder gives 0, which still counts as readable.
  return n >= 0;
}

}  // namespace tarn::platform
