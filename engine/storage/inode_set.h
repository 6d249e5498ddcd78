#pragma once

// The files a storage scan has already counted, so that a hard-linked file
// counts once per whole scan whichever walker meets it first.

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/fs.h"

namespace tarn {

// A set of (device, file id) pairs safe for concurrent inserts. Sharded by
// file id so that eight workers meeting hard links rarely wait on each other.
class inodeSet {
 public:
  // Adds the pair; true when it was not there before. One atomic step.
  bool insert(uint64_t dev, uint64_t ino);

 private:
  struct key {
    uint64_t dev;
    uint64_t ino;
    friend bool operator==(const key&, const key&) = default;
  };
  struct keyHash {
    size_t operator()(const key& k) const {
      return static_cast<size_t>(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev);
    }
  };
  static constexpr int kShards = 64;
  struct shard {
    std::mutex mu;
    std::unordered_set<key, keyHash> seen;  // guarded by mu
  };
  shard shards_[kShards];
};

// Whether a regular file's bytes count now: never for a file whose data is
// not on this machine, always for a file with one link, and for a
// hard-linked file only the first time its (device, file id) is met in
// `seen`. `st` is the file's metadata (a listing entry's `stat`).
bool countOnce(inodeSet& seen, uint64_t dev, const platform::fileStat& st);

}  // namespace tarn
