#pragma once

// A file made immutable for the length of a test (chattr +i), so that no
// rename or removal can touch it: a race test then knows any file that
// moved was not this one. Setting the flag needs root.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace tarn::testing {

// Sets or clears the immutable flag; false when the system refuses (not
// root, or a file system without the flag).
inline bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The flag set while the value lives, so the temp folder can be removed.
class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)), set_(setImmutable(path_, true)) {}
  ~Immutable() {
    if (set_) setImmutable(path_, false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_;
};

}  // namespace tarn::testing
