/*
 * Manages the tool's state folder. It opens the folder by descriptor and refuses a symbolic link,
 * then opens files inside it relative to that descriptor, refusing links and anything but a
 * regular file. It takes flock locks, replaces whole documents, appends lines under a lock, and
 * reads back the saved report within an age limit. Every write goes through openStateDir with
 * create set, which makes the folder with mode 0700; reads open the folder without creating it.
 */
#include "core/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "core/config.h"

namespace tarn {

std::string statePath(std::string_view name) { return joinPath(stateDir(), name); }

errorOr<platform::uniqueFd> openStateDir(bool create) {
  const std::string dir = stateDir();
  if (create) {
    // Only writers create the folder, so a read never leaves an empty state folder behind.
    if (error err = makeDirs(dir, 0700)) return err;
  }
  platform::uniqueFd fd;
  if (int err = platform::openFolder(AT_FDCWD, dir.c_str(), &fd)) {
    // When the open fails this way, lstat tells a link apart from other failures, so that the
    // caller gets "is a symbolic link" rather than a bare errno message.
    if (err == ENOTDIR || err == ELOOP) {
      struct stat st;
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return error(dir + ": is a symbolic link");
    }
    return error::fromErrno("open " + dir, err);
  }
  // The mode is set again so a folder that already existed with looser permissions is tightened; a
  // failure here is ignored.
  if (create) ::fchmod(fd.get(), 0700);
  return fd;
}

void ensureStateDir() { (void)openStateDir(/*create=*/true); }

errorOr<platform::uniqueFd> openStateFile(std::string_view name, int flags) {
  auto dir = openStateDir(/*create=*/true);
  if (!dir.ok()) return dir.err();
  const std::string path = statePath(name);
  // Opening relative to the folder's descriptor, with O_NOFOLLOW, refuses a link at the file's own
  // name. O_NONBLOCK keeps the open from waiting on a FIFO that has no reader.
  platform::uniqueFd fd(::openat(dir->get(), std::string(name).c_str(),
                                 flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    // errno is saved before notAFile runs, since that call may change it.
    const int err = errno;
    if (error why = notAFile(dir->get(), name, path)) return why;
    return error::fromErrno("open " + path, err);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return error::fromErrno("stat " + path, errno);
  // Catches what opened without error but is no regular file, such as a FIFO with a reader or a
  // device.
  if (!S_ISREG(st.st_mode)) return error(path + ": is not a regular file");
  ::fchmod(fd.get(), 0600);
  return fd;
}

std::optional<unlockFn> stateLock(std::string_view name, bool wait) {
  auto opened = openStateFile(name, O_RDWR);
  // An unopenable lock file gives a do-nothing unlock, so the caller proceeds unlocked instead of
  // being refused.
  if (!opened.ok()) return unlockFn([] {});
  // The descriptor is taken out of the guard so that it lives on in the unlock closure; closing it
  // would drop the lock.
  const int lockFd = opened->release();
  int rc;
  do {
    // flock locks belong to the open file description, so a second call conflicts even within the
    // same process. Without waiting, a held lock fails at once.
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

// Not waiting means a second free is turned away rather than queued behind the first.
std::optional<unlockFn> stateLockFree() { return stateLock("free.lock", /*wait=*/false); }

error stateWriteText(std::string_view name, std::string_view text) {
  auto dir = openStateDir(/*create=*/true);
  if (!dir.ok()) return dir.err();
  return replaceFileAt(dir->get(), stateDir(), name, text, 0600);
}

std::optional<std::string> stateReadText(std::string_view name) {
  auto dir = openStateDir(/*create=*/false);
  if (!dir.ok()) return std::nullopt;
  // Reads are capped at kStateDocumentCap, and every failure to read becomes nullopt.
  auto text = readRegularFileAt(dir->get(), stateDir(), name, kStateDocumentCap);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

std::optional<jsonValue> stateReadDocument(std::string_view name) {
  std::optional<std::string> text = stateReadText(name);
  if (!text) return std::nullopt;
  auto doc = parseJSON(*text);
  // Text that does not parse is treated like a missing document.
  if (!doc.ok()) return std::nullopt;
  return std::move(*doc);
}

void stateAppendLine(std::string_view name, std::string_view line) {
  auto opened = openStateFile(name, O_WRONLY | O_APPEND);
  if (!opened.ok()) return;
  const int fd = opened->get();
  // Appenders take turns on the file itself, so that a line cut short can be
  // taken back without touching a line another process wrote meanwhile.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  // The size is taken only after the lock is held, so it is the end of the file as it stood before
  // this line.
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  // One write per line, so even a reader that does not lock sees whole lines.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // A failed write (-1) also differs from the line's size and takes this path. With the file at N
  // bytes and only 5 more allowed, 5 bytes land and the file is cut back to N.
  if (n != static_cast<ssize_t>(line.size())) {
    // A full disk took part of the line (or all of it): cut the file back,
    // or the next line would be glued to the torn one.
    const int ignored = ::ftruncate(fd, st.st_size);
    (void)ignored;
  }
  // The lock is released only if it was taken.
  if (rc == 0) ::flock(fd, LOCK_UN);
}

error stateWriteReport(const Report& r) { return stateWriteJSON("report.json", r); }

std::optional<Report> stateReadReport(duration maxAge) {
  Report r;
  if (!stateReadJSON("report.json", r)) return std::nullopt;
  // A report without a time is never fresh, whatever maxAge is.
  if (r.At.isZero()) return std::nullopt;
  // A time in the future gives a negative age, so such a report counts as fresh.
  if (timestamp::now().since(r.At) > maxAge) return std::nullopt;
  return r;
}

}  // namespace tarn
