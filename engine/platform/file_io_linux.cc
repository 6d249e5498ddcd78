/*
 * Implements file_io.h over Linux system calls. Each function maps its options to open flags or
 * calls one system call, retrying EINTR where the header promises it, and turns failure into the
 * errno value. readUpTo and readUpToBefore share readUntil, which polls before each read only when
 * a deadline is given. appendWhole takes the exclusive flock from lockFile, writes once, and
 * truncates back to the length it saw when a write falls short. A descriptor is handed to the
 * caller's uniqueFd only on success.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace tarn::platform {

namespace {

// O_NONBLOCK lets a FIFO or device open without waiting for the other end; O_NOCTTY keeps a
// terminal from becoming the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int accessFlags(openAccess access) {
  switch (access) {
    case openAccess::read:
      return O_RDONLY;
    case openAccess::write:
      return O_WRONLY;
    case openAccess::readWrite:
      return O_RDWR;
    case openAccess::append:
      return O_WRONLY | O_APPEND;
  }
  // Reached only for a value outside the enum; it falls back to reading.
  return O_RDONLY;
}

struct timespec timespecOf(const fileTime& t) {
  struct timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.sec);
  ts.tv_nsec = t.nsec;
  return ts;
}

}  // namespace

int openToRead(int dirfd, const char* name, uniqueFd* out, bool followLink, bool keepAccessTime) {
  const int flags = kReadFlags | (followLink ? 0 : O_NOFOLLOW);
  // -1 marks that no O_NOATIME open was tried, so the line below opens the ordinary way.
  int fd = keepAccessTime ? ::openat(dirfd, name, flags | O_NOATIME) : -1;
  // O_NOATIME is refused for a file of another user: read it the ordinary way.
  if (!keepAccessTime || (fd < 0 && errno == EPERM)) fd = ::openat(dirfd, name, flags);
  // errno comes from whichever openat ran last.
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

int createNewFile(int dirfd, const char* name, uint32_t mode, uniqueFd* out) {
  const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

int openOrCreateAt(int dirfd, const char* name, openAccess access, uint32_t mode, uniqueFd* out, bool followLink) {
  const int flags = accessFlags(access) | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = ::openat(dirfd, name, flags, mode);
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

int openNullDevice(openAccess access, uniqueFd* out) {
  const int fd = ::open("/dev/null", accessFlags(access) | O_CLOEXEC);
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

namespace {

// Waits until `fd` can be read without blocking, at most until `deadline`:
// 0 when it can, ETIMEDOUT, or the error.
int waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up, so a deadline 0.3 ms away still polls for 1 ms instead of 0; only a deadline
    // already reached or passed returns ETIMEDOUT without polling.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    struct pollfd p{fd, POLLIN, 0};
    // poll takes an int timeout, so the wait is clamped to INT_MAX ms; an hour is 3,600,000 ms,
    // well inside.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready > 0) return 0;
    if (ready == 0) return ETIMEDOUT;
    // After EINTR the loop recomputes what is left, so interruptions never stretch the wait past
    // the deadline.
    if (errno != EINTR) return errno;
  }
}

// readUpTo, each read first waited for no later than `deadline` when one is
// given.
int readUntil(int fd, size_t cap, std::optional<std::chrono::steady_clock::time_point> deadline, std::string* out) {
  char buf[65536];
  size_t got = 0;
  while (got < cap) {
    if (deadline) {
      if (int err = waitReadable(fd, *deadline)) return err;
    }
    // Readable, at its end, or failed: the read says which.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - got));
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && !(deadline && errno == EAGAIN)) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

int readUpTo(int fd, size_t cap, std::string* out) { return readUntil(fd, cap, std::nullopt, out); }

int readUpToBefore(int fd, size_t cap, std::chrono::steady_clock::time_point deadline, std::string* out) {
  return readUntil(fd, cap, deadline, out);
}

int readSome(int fd, char* buf, size_t len, size_t* got) {
  ssize_t n;
  do {
    n = ::read(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<size_t>(n);
  return 0;
}

int readLineBytewise(int fd, std::string* line) {
  for (;;) {
    char c;
    size_t got = 0;
    if (int err = readSome(fd, &c, 1, &got)) return err;
    // The line feed is consumed but not stored; end of input with no line feed still returns 0
    // with the bytes gathered.
    if (got == 0 || c == '\n') return 0;
    line->push_back(c);
  }
}

int readAt(int fd, char* buf, size_t len, int64_t offset, size_t* got) {
  ssize_t n;
  do {
    n = ::pread(fd, buf, len, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<size_t>(n);
  return 0;
}

// Offset 0 with length 0 covers the whole file however long it grows; the result is ignored
// because this is only a hint.
void willReadWhole(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void prefetchWhole(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED); }

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write drops what was written and the loop sends the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int appendWhole(int fd, std::string_view line) {
  // A failed lock does not stop the append; the lock is released at the end only if it was taken.
  const int locked = lockFile(fd, /*wait=*/true);
  struct stat st;
  // The length before the write is what a torn line is cut back to. It is read under the lock, so
  // other appendWhole callers cannot grow the file in between.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    if (locked == 0) unlockFile(fd);
    return err;
  }
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int err = 0;
  // A 4-byte line of which 2 bytes were written reports ENOSPC and the file goes back to its old
  // length; a write that failed outright keeps its own errno.
  if (n != static_cast<ssize_t>(line.size())) {
    err = n < 0 ? errno : ENOSPC;
    // A full disk took part of the line (or all of it): cut the file back.
    const int ignored = ::ftruncate(fd, st.st_size);
    (void)ignored;
  }
  if (locked == 0) unlockFile(fd);
  return err;
}

namespace {

int flockRetried(int fd, int operation, bool wait) {
  int rc;
  do {
    // LOCK_NB turns waiting into failing with EWOULDBLOCK while another descriptor holds the lock.
    rc = ::flock(fd, operation | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

int lockFile(int fd, bool wait) { return flockRetried(fd, LOCK_EX, wait); }

int lockFileShared(int fd, bool wait) { return flockRetried(fd, LOCK_SH, wait); }

void unlockFile(int fd) { ::flock(fd, LOCK_UN); }

int setMode(int fd, uint32_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

int setOwner(int fd, uint32_t uid, uint32_t gid) { return ::fchown(fd, uid, gid) == 0 ? 0 : errno; }

int setTimes(int fd, const fileTime& access, const fileTime& modify) {
  const struct timespec times[2] = {timespecOf(access), timespecOf(modify)};
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

int syncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int renameAt(int fromDir, const char* from, int toDir, const char* to, bool replace) {
  const int rc = replace ? ::renameat(fromDir, from, toDir, to)
                         : ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
  return rc == 0 ? 0 : errno;
}

int makeFolderAt(int dirfd, const char* name, uint32_t mode) {
  return ::mkdirat(dirfd, name, mode) == 0 ? 0 : errno;
}

int resolvePath(const std::string& path, std::string* out) {
  // realpath writes at most PATH_MAX bytes into this buffer.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return errno;
  *out = resolved;
  return 0;
}

}  // namespace tarn::platform
