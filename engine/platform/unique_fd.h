#pragma once

// An owned file descriptor. Header-only, so the pieces of the platform
// layer that are linked alone (the Trash) share it.

#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

// An owned descriptor, closed when the value goes away.
class uniqueFd {
 public:
  uniqueFd() = default;
  explicit uniqueFd(int fd) : fd_(fd) {}
  ~uniqueFd() { reset(); }
  uniqueFd(uniqueFd&& other) noexcept : fd_(other.release()) {}
  uniqueFd& operator=(uniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor now: 0, or the error the close reported (a write
  // the file system could not complete may show only here).
  int close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace tarn::platform
