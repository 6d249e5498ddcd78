#pragma once

// Values made from small files that a long-lived process (the MCP server,
// the dashboard) reads again and again: kept while the file is unchanged,
// which one stat tells, so an unchanged file is neither read nor parsed
// twice.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.h"

namespace tarn {

// What tells one content of a file from another without reading it. A file
// replaced by a rename gets a new inode; one written in place a new size or
// change time.
struct fileVersion {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  platform::fileTime mtime;
  platform::fileTime ctime;
  bool operator==(const fileVersion&) const = default;
};

// The version of the regular file `name` of `dirfd` (platform::kCwd for a path),
// never through a link; nullopt for anything else or when it cannot be
// stat-ed.
std::optional<fileVersion> regularFileVersion(int dirfd, const std::string& name);

// The real-time clock as file times count it, taken before a read.
platform::fileTime fileClockNow();

// Whether a value read at `readAt` from a file of version `v` may stand for
// that version later. File times tick coarsely: a file changed within a
// second before the read may change again with the same size and times, so
// its value is read anew until it has been still for a second.
bool settledBefore(const fileVersion& v, platform::fileTime readAt);

// One value per cache, for the file named by `key`; safe from any thread.
template <class T>
class fileCache {
 public:
  // The value kept for `key` at version `v`, or null.
  std::shared_ptr<const T> find(std::string_view key, const fileVersion& v) const {
    std::lock_guard<std::mutex> hold(mu_);
    if (value_ == nullptr || key_ != key || !(version_ == v)) return nullptr;
    return value_;
  }

  // Keeps `value` as what `key` holds at version `v` (stat-ed before the
  // read that began at `readAt`) when that version had settled, else
  // forgets what was kept; returns the value either way.
  std::shared_ptr<const T> keep(std::string key, const fileVersion& v, platform::fileTime readAt, T value) {
    auto made = std::make_shared<const T>(std::move(value));
    const bool settled = settledBefore(v, readAt);
    std::lock_guard<std::mutex> hold(mu_);
    key_ = std::move(key);
    version_ = v;
    value_ = settled ? made : nullptr;
    return made;
  }

 private:
  mutable std::mutex mu_;
  std::string key_;
  fileVersion version_;
  std::shared_ptr<const T> value_;
};

}  // namespace tarn
