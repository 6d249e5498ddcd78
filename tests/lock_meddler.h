#pragma once

// Another process of the user meddling with a lock file while tarn holds
// it: removing it, or putting a new empty file in its place, every couple
// of milliseconds, until the meddler goes.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"

namespace tarn::testing {

enum class meddling { remove, replace };

inline const char* nameOf(meddling how) { return how == meddling::remove ? "removed" : "replaced"; }

class LockFileMeddler {
 public:
  LockFileMeddler(std::string path, meddling how) : path_(std::move(path)), how_(how), thread_([this] { run(); }) {}
  ~LockFileMeddler() {
    stop_ = true;
    thread_.join();
  }
  LockFileMeddler(const LockFileMeddler&) = delete;
  LockFileMeddler& operator=(const LockFileMeddler&) = delete;

  // How often the file was removed or replaced so far.
  int times() const { return times_; }

 private:
  void run() {
    const std::string fresh = path_ + ".new";
    while (!stop_) {
      std::error_code ec;
      if (how_ == meddling::remove) {
        if (std::filesystem::remove(path_, ec)) times_++;
      } else {
        writeFile(fresh, "", 0600);
        std::filesystem::rename(fresh, path_, ec);
        if (!ec) times_++;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const std::string path_;
  const meddling how_;
  std::atomic<bool> stop_{false};
  std::atomic<int> times_{0};
  std::thread thread_;  // last: starts once the rest is set
};

}  // namespace tarn::testing
