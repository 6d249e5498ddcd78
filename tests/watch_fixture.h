#pragma once

// A fixture home for the watcher and the hook, which run watch rounds: the
// system temp folder is kept inside the fixture (a round sweeps leftovers
// there), and the floor can be set relative to the disk's free space.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/config.h"
#include "runtime/size.h"
#include "harness.h"

namespace tarn::testing {

class watchHome {
 public:
  watchHome() { fx.env["TARN_SYSTEM_TMP"] = fx.tmp(); }

  void setFloor(const std::string& gb) const {
    RunResult r = fx.run({"config", "floor", gb});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Sets the floor `below` bytes under what the home's volume has free now;
  // returns it in bytes as tarn reads it.
  int64_t setFloorUnderFree(int64_t below) const {
    char gb[64];
    std::snprintf(gb, sizeof gb, "%.9f", static_cast<double>(freeBytes() - below) / 1e9);
    setFloor(gb);
    return tarn::floorBytes(std::strtod(gb, nullptr));
  }
  int64_t freeBytes() const { return tarn::diskSpace(fx.home()).free; }
  std::string state(const std::string& name) const { return fx.stateDir() + "/" + name; }

  FixtureHome fx;
};

// An exclusive flock on a file, as another process holding it would have,
// until the value goes away.
class heldFlock {
 public:
  explicit heldFlock(const std::string& path) {
    makeDirs(path.substr(0, path.rfind('/')));
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~heldFlock() { ::close(fd_); }
  heldFlock(const heldFlock&) = delete;
  heldFlock& operator=(const heldFlock&) = delete;

 private:
  int fd_ = -1;
};

// Waits until no process holds an exclusive flock on the file; false when
// one still does at the deadline.
inline bool waitUntilUnlocked(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarn::testing
