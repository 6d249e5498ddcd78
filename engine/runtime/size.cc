#include "runtime/size.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "runtime/walk_pool.h"
#include "runtime/task_group.h"

namespace tarn {

namespace {

struct fileId {
  uint64_t dev;
  uint64_t ino;
  bool operator==(const fileId&) const = default;
};

struct fileIdHash {
  size_t operator()(const fileId& id) const { return std::hash<uint64_t>()(id.ino * 31 + id.dev); }
};

// Whether the system can be given `path` at all.
bool systemPath(const std::string& path) { return !path.empty() && !hasNulByte(path); }

// What one walker counted; the walkers' counts are added up at the end.
struct counts {
  int64_t bytes = 0;
  int64_t privateBytes = 0;
  int64_t files = 0;
  bool counted = false;
  platform::fileTime newest;
  error err;  // the first folder that could not be read to its end

  void merge(const counts& other) {
    if (err.ok()) err = other.err;
    bytes += other.bytes;
    privateBytes += other.privateBytes;
    files += other.files;
    if (other.counted && (!counted || newest < other.newest)) newest = other.newest;
    counted = counted || other.counted;
  }

  treeSize result() const {
    treeSize t{bytes, privateBytes, files, timestamp(), err};
    if (counted) t.newest = timestamp::fromUnix(newest.sec, newest.nsec);
    return t;
  }
};

// One walk of a tree. The thread that asked for it walks until the tree is
// done; while folders wait to be read, pool workers join in (at most
// kWalkWorkers walkers in all), each taking the newest waiting folder. A
// folder waits with its name and its parent's descriptor, so no path is
// resolved again and no link on the way is followed; the parent stays open
// while any of its subfolders waits. Shared by the walkers through a
// shared_ptr, so a helper that starts after the walk ended finds nothing to
// do and leaves.
class sizeWalk : public std::enable_shared_from_this<sizeWalk> {
 public:
  sizeWalk(bool wantPrivate, const skipRule& skip, walkPool* pool)
      : wantPrivate_(wantPrivate), skip_(skip), pool_(pool) {}

  // Counts one non-folder entry, named relative to `dirfd`.
  void add(counts& c, int dirfd, const char* name, const platform::fileStat& st) {
    // Only multiply linked files can repeat, so only they are remembered.
    if (st.nlink > 1) {
      std::lock_guard<std::mutex> lock(seenMu_);
      if (!seen_.insert(fileId{st.dev, st.ino}).second) return;
    }
    const int64_t alloc = allocOf(st);
    c.bytes += alloc;
    c.files++;
    if (!c.counted || c.newest < st.mtime) c.newest = st.mtime;
    c.counted = true;
    int64_t priv = alloc;
    if (wantPrivate_ && st.kind == platform::fileKind::regular) {
      int64_t bytes;
      if (platform::privateSizeAt(dirfd, name, &bytes) == 0) priv = bytes;
    }
    c.privateBytes += priv;
  }

  // Walks the folder `root`, opened and examined by the caller, on the
  // calling thread and whatever helpers join; returns the totals.
  treeSize run(platform::uniqueFd root, const platform::fileStat& rootStat, const std::string& rootPath) {
    rootStat_ = rootStat;
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiting_.push_back(folder{nullptr, rootPath, std::make_shared<platform::uniqueFd>(std::move(root))});
    }
    return work(/*caller=*/true);
  }

 private:
  // A folder waiting to be read: by name in its parent, or already open.
  struct folder {
    std::shared_ptr<platform::uniqueFd> parent;
    std::string path;  // the whole path when a skip rule needs it, else the name
    std::shared_ptr<platform::uniqueFd> opened;
  };

  // Takes waiting folders until none is left: the caller until no walker
  // is reading one either (and then returns the walk's totals), a helper as
  // soon as none waits.
  treeSize work(bool caller) {
    counts mine;
    // Made on the first folder: a helper that comes too late reads none.
    std::optional<platform::dirReader> reader;
    std::vector<platform::dirEntry> entries;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (waiting_.empty()) {
        if (!caller || reading_ == 0) break;
        more_.wait(lock);
        continue;
      }
      folder next = std::move(waiting_.back());
      waiting_.pop_back();
      reading_++;
      lock.unlock();
      // A folder whose reading throws (out of memory) counts what it
      // counted so far, and the walk's result says it is short.
      if (error err = runCaught([&] {
            if (!reader) reader.emplace();
            read(next, mine, *reader, entries);
          });
          err && mine.err.ok()) {
        mine.err = std::move(err);
      }
      next = folder{};
      lock.lock();
      if (--reading_ == 0 && waiting_.empty()) more_.notify_all();
    }
    // Still under the lock in which this walker saw the end, so the caller
    // returns only after every helper's counts were added; a helper that
    // comes late adds nothing the caller could still be reading.
    total_.merge(mine);
    if (!caller) {
      helpers_--;
      return treeSize{};
    }
    return total_.result();
  }

  void read(const folder& f, counts& c, platform::dirReader& reader, std::vector<platform::dirEntry>& entries) {
    std::shared_ptr<platform::uniqueFd> self = f.opened;
    if (!self) {
      platform::uniqueFd fd;
      if (platform::openFolder(f.parent->get(), baseName(f.path).c_str(), &fd) != 0) return;
      // Checked on the folder as opened, so a folder swapped for a mount
      // point after it was listed is caught as well.
      platform::fileStat st;
      if (platform::statFd(fd.get(), &st) != 0 || !platform::sameFileSystem(st, rootStat_)) return;
      self = std::make_shared<platform::uniqueFd>(std::move(fd));
    }
    entries.clear();
    // A folder whose listing failed part way is left out whole.
    if (reader.read(self->get(), platform::statPolicy::nonFolders, &entries) != 0) return;
    std::vector<const platform::dirEntry*> folders;
    for (const platform::dirEntry& e : entries) {
      if (e.kind == platform::fileKind::folder) {
        folders.push_back(&e);
      } else if (e.hasStat) {
        add(c, self->get(), e.name.c_str(), e.stat);
      }
    }
    if (folders.empty()) return;
    // The skip rule hears of one folder's subfolders in byte order of their
    // names, as a walk on one thread would ask.
    if (skip_) {
      std::sort(folders.begin(), folders.end(),
                [](const platform::dirEntry* a, const platform::dirEntry* b) { return a->name < b->name; });
    }
    std::vector<folder> below;
    below.reserve(folders.size());
    for (const platform::dirEntry* e : folders) {
      std::string path = skip_ ? joinPath(f.path, e->name) : e->name;
      if (skip_) {
        std::lock_guard<std::mutex> lock(skipMu_);
        if (skip_(path, *e)) continue;
      }
      below.push_back(folder{self, std::move(path), nullptr});
    }
    if (!below.empty()) queue(std::move(below));
  }

  // Queues the folders and asks the pool for helpers while more folders
  // wait than walkers read them.
  void queue(std::vector<folder> below) {
    int ask = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (folder& f : below) waiting_.push_back(std::move(f));
      if (pool_ != nullptr) {
        const int idle = static_cast<int>(waiting_.size()) - 1;
        ask = std::max(0, std::min(idle, kWalkWorkers - 1 - helpers_));
        helpers_ += ask;
      }
    }
    more_.notify_all();
    for (int i = 0; i < ask; i++) {
      try {
        pool_->add(helpersDone_, [self = shared_from_this()] { self->work(/*caller=*/false); });
      } catch (const std::bad_alloc&) {
        // No room for another helper: the walkers already there go on alone,
        // and count everything.
        std::lock_guard<std::mutex> lock(mu_);
        helpers_ -= ask - i;
        break;
      }
    }
  }

  const bool wantPrivate_;
  const skipRule& skip_;  // called by one walker at a time, under skipMu_
  walkPool* const pool_;
  platform::fileStat rootStat_;

  std::mutex mu_;
  std::condition_variable more_;   // a folder was queued, or the last one read
  std::vector<folder> waiting_;    // guarded by mu_; a stack, newest last
  int reading_ = 0;                // guarded by mu_: folders being read now
  int helpers_ = 0;                // guarded by mu_: helpers asked for and not yet gone
  counts total_;                   // guarded by mu_
  waitGroup helpersDone_;          // only for the pool's bookkeeping; no one waits on it

  std::mutex skipMu_;
  std::mutex seenMu_;
  std::unordered_set<fileId, fileIdHash> seen_;  // guarded by seenMu_
};

}  // namespace

treeSize walk(const std::string& root, bool wantPrivate, const skipRule& skip, walkPool* helpers) {
  platform::fileStat st;
  if (!systemPath(root) || platform::statAt(platform::kCwd, root.c_str(), &st) != 0) return treeSize{};
  auto w = std::make_shared<sizeWalk>(wantPrivate, skip, helpers);
  if (st.kind != platform::fileKind::folder) {
    counts c;
    w->add(c, platform::kCwd, root.c_str(), st);
    return c.result();
  }
  platform::uniqueFd fd;
  if (platform::openFolder(platform::kCwd, root.c_str(), &fd) != 0 || platform::statFd(fd.get(), &st) != 0) {
    return treeSize{};
  }
  return w->run(std::move(fd), st, root);
}

treeSize walk(const std::string& root, bool wantPrivate, const skipRule& skip) {
  return walk(root, wantPrivate, skip, &sharedWalkPool());
}

treeSize sizeOf(const std::string& path) { return walk(path, /*wantPrivate=*/false, nullptr); }

std::optional<int64_t> privateSize(const std::string& path) {
  int64_t bytes;
  if (!systemPath(path) || platform::privateSizeAt(platform::kCwd, path.c_str(), &bytes) != 0) {
    return std::nullopt;
  }
  return bytes;
}

platform::volumeSpace diskSpace(const std::string& path) {
  return systemPath(path) ? platform::diskSpace(path) : platform::volumeSpace{};
}

bool exists(const std::string& path) {
  platform::fileStat st;
  return systemPath(path) && platform::statAt(platform::kCwd, path.c_str(), &st) == 0;
}

int64_t allocOf(const platform::fileStat& meta) { return meta.hasBlocks ? meta.blocks * 512 : meta.size; }

}  // namespace tarn
