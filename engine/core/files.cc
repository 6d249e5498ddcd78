/*
 * Whole-file helpers on raw POSIX calls: reading a file into a string, creating a folder and its
 * parents, writing a buffer in full, and replacing a file through a temporary and a rename. Each
 * error text is built from the operation, the path and the errno. replaceFile uses writeAll for
 * its content.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarn {

errorOr<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error::fromErrno("open " + path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      return error::fromErrno("read " + path, e);
    }
  }
  ::close(fd);
  return out;
}

error makeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return error();
    return error::fromErrno("mkdir " + path, ENOTDIR);
  }
  // Create parents first, from the shortest prefix on.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  size_t slash = path.rfind('/', end - 1);
  // A slash at index 0 means the parent is the root, which is never created.
  if (slash != std::string::npos && slash > 0) {
    if (error err = makeDirs(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Another thread or process may have created the folder meanwhile; finding a folder there
    // counts as success.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return error();
    return error::fromErrno("mkdir " + path, e);
  }
  return error();
}

error writeAll(int fd, std::string_view data, const std::string& pathForErrors) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::fromErrno("write " + pathForErrors, errno);
    }
    // A short write drops the bytes written and loops for the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return error();
}

error replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  // Unique per write, not only per process: several threads of one process
  // may replace the same document at once.
  static std::atomic<uint64_t> counter{0};
  const std::string tmp =
      path + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  // O_NOFOLLOW keeps a symbolic link at the temporary name from being followed.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return error::fromErrno("open " + tmp, errno);
  error err = writeAll(fd, content, tmp);
  // fchmod sets the exact mode, which open's mode argument does not, because the umask trims it.
  if (!err && ::fchmod(fd, mode) != 0) err = error::fromErrno("chmod " + tmp, errno);
  if (!err && ::fsync(fd) != 0) err = error::fromErrno("sync " + tmp, errno);
  // close runs on every path, but its failure is reported only when nothing failed before it.
  if (::close(fd) != 0 && !err) err = error::fromErrno("close " + tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = error::fromErrno("rename " + tmp + " " + path, errno);
  }
  // After a successful rename the temporary name no longer exists, so it is removed only on
  // failure.
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace tarn
