/*
 * Records each (device, file id) pair in one of 64 locked shards chosen by file id, so countOnce
 * counts a hard-linked file once.
 */
#include "storage/inode_set.h"

namespace tarn {

bool inodeSet::insert(uint64_t dev, uint64_t ino) {
  shard& mine = shards_[ino % kShards];
  std::lock_guard<std::mutex> lock(mine.mu);
  return mine.seen.insert(key{dev, ino}).second;
}

bool countOnce(inodeSet& seen, uint64_t dev, const platform::fileStat& st) {
  if (st.flags & platform::kFlagDataless) return false;
  if (st.nlink <= 1) return true;
  return seen.insert(dev, st.ino);
}

}  // namespace tarn
