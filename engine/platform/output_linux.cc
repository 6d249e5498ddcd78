/*
 * Keeps the first failed write's errno in one atomic shared by two paths to descriptor 1.
 * trackStandardOutput swaps stdout for a glibc cookie stream whose write callback loops write(2)
 * until the buffer is out. writeStandardOutput skips that buffer, and standardOutputError reads
 * the atomic.
 */
#include "platform/output.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarn::platform {

namespace {

// 0 means no failure yet.
std::atomic<int> gFirstError{0};

void remember(int err) {
  if (err == EPIPE) return;
  int none = 0;
  // Swaps only from 0, so later or racing failures never replace the first.
  gFirstError.compare_exchange_strong(none, err);
}

ssize_t cookieWrite(void*, const char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDOUT_FILENO, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      remember(errno);
      // A partial count tells stdio how much went out; -1 only when nothing did.
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void trackStandardOutput() {
  cookie_io_functions_t io = {};
  io.write = cookieWrite;
  // No cookie is needed because the callback writes to descriptor 1 directly.
  FILE* tracked = ::fopencookie(nullptr, "w", io);
  if (tracked == nullptr) return;  // the plain stream then serves, untracked
  ::setvbuf(tracked, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  // glibc's stdout is an ordinary variable, documented as assignable.
  stdout = tracked;
}

int writeStandardOutput(std::string_view data) {
  while (!data.empty()) {
    // A short write leaves the rest for the next pass.
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      remember(err);
      return err;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int standardOutputError() { return gFirstError.load(); }

}  // namespace tarn::platform
