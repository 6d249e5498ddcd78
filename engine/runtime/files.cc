#include "runtime/files.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/dir_reader.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/procs.h"

namespace tarn {

namespace {

std::string capText(size_t cap) {
  if (cap % (1 << 20) == 0) return std::to_string(cap >> 20) + " MiB";
  return std::to_string(cap) + " bytes";
}

std::string entryPath(const std::string& dir, std::string_view name) { return joinPath(dir, name); }

// Errors of reading name the path alone: "<path>: permission denied".
error readError(const std::string& path, int err) { return error(path + ": " + errnoText(err)); }

// Reads an open regular file to its end, up to `cap` bytes.
errorOr<std::optional<std::string>> readOpened(const platform::uniqueFd& fd, const std::string& path, size_t cap) {
  platform::fileStat st;
  if (int err = platform::statFd(fd.get(), &st)) return readError(path, err);
  if (st.kind != platform::fileKind::regular) return error(path + ": is not a regular file");
  if (static_cast<uint64_t>(st.size) > cap) return error(path + ": is larger than " + capText(cap));
  std::string out;
  out.reserve(static_cast<size_t>(st.size));
  // One byte past the cap tells a file that grew while it was read.
  const size_t limit = cap == SIZE_MAX ? cap : cap + 1;
  if (int err = platform::readUpTo(fd.get(), limit, &out)) return readError(path, err);
  if (out.size() > cap) return error(path + ": is larger than " + capText(cap));
  return std::optional<std::string>(std::move(out));
}

// What failed to open: nothing there (nullopt), or the error.
errorOr<std::optional<std::string>> openFailure(int dirfd, std::string_view name, const std::string& path,
                                               int err) {
  // A folder on the way that is a file: nothing can be at the path either.
  if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
  if (err == ELOOP || err == ENXIO || err == EWOULDBLOCK) {
    if (error why = notAFile(dirfd, name, path)) return why;
  }
  return readError(path, err);
}

// Whether `entry` is a temporary of `name` ("<name>.<pid>[.<n>].tmp") made
// by a process that no longer exists.
bool staleTemporary(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() + 5 || !entry.starts_with(name) || entry[name.size()] != '.' ||
      !entry.ends_with(".tmp")) {
    return false;
  }
  std::string_view middle = entry.substr(name.size() + 1, entry.size() - name.size() - 5);
  const size_t dot = middle.find('.');
  const std::string_view pidText = middle.substr(0, dot);
  const std::string_view counter = dot == std::string_view::npos ? "0" : middle.substr(dot + 1);
  auto digits = [](std::string_view text) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (!digits(pidText) || !digits(counter)) return false;
  const long long pid = std::stoll(std::string(pidText));
  if (pid <= 0 || pid == platform::processId() || pid > INT32_MAX) return false;
  // A pid that exists (ours to signal or not) may still be writing.
  return platform::processGone(static_cast<pid_t>(pid));
}

void removeStaleTemporaries(int dirfd, std::string_view name) {
  platform::uniqueFd listing;
  if (platform::openFolder(dirfd, ".", &listing) != 0) return;
  platform::dirReader reader;
  std::vector<platform::dirEntry> entries;
  (void)reader.read(listing.get(), platform::statPolicy::kindsOnly, &entries);
  for (const platform::dirEntry& e : entries) {
    if (staleTemporary(e.name, name)) platform::removeAt(dirfd, e.name.c_str(), /*folder=*/false);
  }
}

error writeFileAt(int dirfd, const std::string& dir, std::string_view name, std::string_view content, uint32_t mode,
                  bool replace) {
  const std::string path = entryPath(dir, name);
  const std::string target(name);
  if (error why = notAFile(dirfd, target, path)) return why;
  // Unique per write, not only per process: several threads of one process
  // may replace the same document at once.
  static std::atomic<uint64_t> counter{0};
  const std::string tmp =
      target + "." + std::to_string(platform::processId()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  const std::string tmpPath = entryPath(dir, tmp);
  platform::uniqueFd fd;
  if (int e = platform::createNewFile(dirfd, tmp.c_str(), mode, &fd)) return error::fromErrno("open " + tmpPath, e);
  error err = writeAll(fd.get(), content, tmpPath);
  if (int e = err ? 0 : platform::setMode(fd.get(), mode)) err = error::fromErrno("chmod " + tmpPath, e);
  if (int e = err ? 0 : platform::syncFile(fd.get())) err = error::fromErrno("sync " + tmpPath, e);
  if (int e = fd.close(); e != 0 && !err) err = error::fromErrno("close " + tmpPath, e);
  if (!err) {
    // rename never follows a link at the target: a link planted since the
    // check above is replaced, never written through.
    const int e = platform::renameAt(dirfd, tmp.c_str(), dirfd, target.c_str(), replace);
    if (e != 0 && !(e == EEXIST && !replace)) err = error::fromErrno("rename " + tmpPath + " " + path, e);
  }
  // Still there only when it was not renamed.
  platform::removeAt(dirfd, tmp.c_str(), /*folder=*/false);
  removeStaleTemporaries(dirfd, target);
  return err;
}

}  // namespace

error notAFile(int dirfd, std::string_view name, const std::string& path) {
  platform::fileStat st;
  if (platform::statAt(dirfd, std::string(name).c_str(), &st) != 0) return error();
  if (st.kind == platform::fileKind::symlink) return error(path + ": is a symbolic link");
  if (st.kind != platform::fileKind::regular) return error(path + ": is not a regular file");
  return error();
}

errorOr<std::optional<std::string>> readRegularFile(const std::string& path, size_t cap, bool followLink) {
  if (hasNulByte(path)) return readError(path, EINVAL);
  platform::uniqueFd fd;
  if (int err = platform::openToRead(platform::kCwd, path.c_str(), &fd, followLink)) {
    return openFailure(platform::kCwd, path, path, err);
  }
  return readOpened(fd, path, cap);
}

errorOr<std::optional<std::string>> readRegularFileAt(int dirfd, const std::string& dir, std::string_view name,
                                                     size_t cap) {
  const std::string path = entryPath(dir, name);
  platform::uniqueFd fd;
  if (int err = platform::openToRead(dirfd, std::string(name).c_str(), &fd)) {
    return openFailure(dirfd, name, path, err);
  }
  return readOpened(fd, path, cap);
}

error makeDirs(const std::string& path, uint32_t mode) {
  platform::fileStat st;
  if (platform::statAt(platform::kCwd, path.c_str(), &st, /*followLink=*/true) == 0) {
    if (st.kind == platform::fileKind::folder) return error();
    return error::fromErrno("mkdir " + path, ENOTDIR);
  }
  // Create parents first, from the shortest prefix on.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (error err = makeDirs(path.substr(0, slash), mode)) return err;
  }
  if (int e = platform::makeFolderAt(platform::kCwd, path.c_str(), mode)) {
    if (platform::statAt(platform::kCwd, path.c_str(), &st, /*followLink=*/true) == 0 &&
        st.kind == platform::fileKind::folder) {
      return error();
    }
    return error::fromErrno("mkdir " + path, e);
  }
  return error();
}

error writeAll(int fd, std::string_view data, const std::string& pathForErrors) {
  if (int err = platform::writeAll(fd, data)) return error::fromErrno("write " + pathForErrors, err);
  return error();
}

error replaceFileAt(int dirfd, const std::string& dir, std::string_view name, std::string_view content,
                    uint32_t mode) {
  return writeFileAt(dirfd, dir, name, content, mode, /*replace=*/true);
}

error createFileAt(int dirfd, const std::string& dir, std::string_view name, std::string_view content,
                   uint32_t mode) {
  return writeFileAt(dirfd, dir, name, content, mode, /*replace=*/false);
}

error replaceFile(const std::string& path, std::string_view content, uint32_t mode) {
  const std::string dir = dirName(path);
  platform::uniqueFd folder;
  if (hasNulByte(path)) return error::fromErrno("open " + path, EINVAL);
  if (int err = platform::openFolder(platform::kCwd, dir.c_str(), &folder, /*followLink=*/true)) {
    return error::fromErrno("open " + dir, err);
  }
  return replaceFileAt(folder.get(), dir, baseName(path), content, mode);
}

}  // namespace tarn
