#include "core/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/config.h"
#include "core/paths.h"

namespace tarn {

std::string statePath(std::string_view name) { return joinPath(stateDir(), name); }

void ensureStateDir() {
  const std::string dir = stateDir();
  (void)makeDirs(dir, 0700);
  ::chmod(dir.c_str(), 0700);
}

errorOr<int> openStateFile(std::string_view name, int flags) {
  ensureStateDir();
  const std::string path = statePath(name);
  int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error::fromErrno("open " + path, errno);
  ::fchmod(fd, 0600);
  return fd;
}

std::optional<unlockFn> stateLock(std::string_view name, bool wait) {
  auto fd = openStateFile(name, O_RDWR);
  if (!fd.ok()) return unlockFn([] {});
  const int lockFd = *fd;
  int rc;
  do {
    rc = ::flock(lockFd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(lockFd);
    return std::nullopt;
  }
  return unlockFn([lockFd] {
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
  });
}

error stateWriteText(std::string_view name, std::string_view text) {
  ensureStateDir();
  return replaceFile(statePath(name), text, 0600);
}

std::optional<json> stateReadDocument(std::string_view name) {
  auto text = readWholeFile(statePath(name));
  if (!text.ok()) return std::nullopt;
  auto doc = parseJSON(*text);
  if (!doc.ok()) return std::nullopt;
  return std::move(*doc);
}

void stateAppendLine(std::string_view name, std::string_view line) {
  auto fd = openStateFile(name, O_WRONLY | O_APPEND);
  if (!fd.ok()) return;
  // One write per line: appends from several processes never interleave.
  ssize_t ignored = ::write(*fd, line.data(), line.size());
  (void)ignored;
  ::close(*fd);
}

error stateWriteReport(const Report& r) { return stateWriteJSON("report.json", r); }

std::optional<Report> stateReadReport(duration maxAge) {
  Report r;
  if (!stateReadJSON("report.json", r)) return std::nullopt;
  if (r.At.isZero()) return std::nullopt;
  if (timestamp::now().since(r.At) > maxAge) return std::nullopt;
  return r;
}

}  // namespace tarn
