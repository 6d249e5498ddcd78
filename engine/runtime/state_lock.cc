// stateLock: lock files in the state folder, and the folder itself where a
// lock file cannot be used.

#include "runtime/state.h"

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/dir_reader.h"
#include "platform/file_io.h"
#include "platform/procs.h"
#include "runtime/config.h"

namespace tarn {

namespace {

constexpr std::string_view kLockSuffix = ".lock";

// Which state folder, by device and inode: holds in one folder never meet
// holds in another.
struct folderKey {
  uint64_t dev = 0;
  uint64_t ino = 0;
  auto operator<=>(const folderKey&) const = default;
};

// This process's holds in one state folder. flock belongs to an open file
// description, so the process takes the folder's lock once, through a
// description of its own, when its first holder comes, and lets go when
// the last goes; holders of several names share it. `names` keeps two
// holders of one name in this process apart, as two descriptions of a
// lock file would, also when the folder stands in for the file.
struct folderHolds {
  std::set<std::string, std::less<>> names;  // held, or being taken
  platform::uniqueFd fd;                     // locked while holders > 0
  bool exclusive = false;
  int holders = 0;
  bool taking = false;  // a thread waits for the folder's lock, outside the mutex
};

struct lockTable {
  std::mutex mu;
  std::condition_variable changed;
  pid_t pid = 0;                            // whose holds `folders` are
  std::map<folderKey, folderHolds> folders;  // guarded by mu
};

lockTable& locks() {
  static lockTable* table = new lockTable;  // never destroyed: used until exit
  return *table;
}

// The holds of this process in `key`. A child forked while its parent held
// locks inherits descriptors of the parent's locks, not the locks: it
// starts with none, and never unlocks the parent's.
folderHolds& holdsIn(lockTable& t, const folderKey& key) {
  if (t.pid != platform::processId()) {
    t.folders.clear();
    t.pid = platform::processId();
  }
  return t.folders[key];
}

void forgetIfUnused(lockTable& t, const folderKey& key) {
  const folderHolds& h = holdsIn(t, key);
  if (h.names.empty() && h.holders == 0 && !h.taking) t.folders.erase(key);
}

// Claims `name` for this caller among this process's holders; false when
// another has it and the caller does not wait.
bool claimName(lockTable& t, std::unique_lock<std::mutex>& held, const folderKey& key, const std::string& name,
               bool wait) {
  for (;;) {
    folderHolds& h = holdsIn(t, key);
    if (h.names.insert(name).second) return true;
    if (!wait) return false;
    t.changed.wait(held);
  }
}

void dropName(lockTable& t, const folderKey& key, const std::string& name) {
  holdsIn(t, key).names.erase(name);
  forgetIfUnused(t, key);
  t.changed.notify_all();
}

// Joins this process's hold on the folder, taking the folder's lock when
// the process holds none: 0, EWOULDBLOCK when it is held elsewhere (or
// held here in the shared form while the exclusive one is asked for) and
// the caller does not wait, or the errno of a lock that cannot be had.
int joinFolderHold(lockTable& t, std::unique_lock<std::mutex>& held, const folderKey& key, int dirfd, bool exclusive,
                   bool wait) {
  for (;;) {
    folderHolds& h = holdsIn(t, key);
    if (h.holders > 0 && (h.exclusive || !exclusive)) {
      h.holders++;
      return 0;
    }
    if (h.holders == 0 && !h.taking) break;
    if (!wait) return EWOULDBLOCK;
    t.changed.wait(held);
  }
  holdsIn(t, key).taking = true;
  held.unlock();
  platform::uniqueFd fd;
  int err = platform::openFolder(dirfd, ".", &fd);
  if (err == 0) err = exclusive ? platform::lockFile(fd.get(), wait) : platform::lockFileShared(fd.get(), wait);
  held.lock();
  folderHolds& h = holdsIn(t, key);
  h.taking = false;
  if (err == 0) {
    h.fd = std::move(fd);
    h.exclusive = exclusive;
    h.holders = 1;
  }
  t.changed.notify_all();
  return err;
}

void leaveFolderHold(const folderKey& key, const std::string& name) {
  lockTable& t = locks();
  std::lock_guard<std::mutex> held(t.mu);
  folderHolds& h = holdsIn(t, key);
  if (--h.holders == 0) {
    // Unlocked, not just closed: a forked child may still have the
    // descriptor open.
    platform::unlockFile(h.fd.get());
    h.fd.reset();
  }
  dropName(t, key, name);
}

// Whether this process can use every lock file of the folder but `own`. A
// process that holds the folder shared and then needs it exclusively (a
// lock whose file it cannot use, taken inside one whose file it can) could
// only get there by letting go first, leaving its other holders unguarded
// meanwhile; so while any lock file is unusable to it, a process takes the
// folder exclusively from its first holder on.
bool otherLockFilesUsable(int dirfd, std::string_view own) {
  platform::uniqueFd folder;
  if (platform::openFolder(dirfd, ".", &folder) != 0) return false;
  platform::dirReader reader;
  platform::nameListing listing;
  if (reader.list(folder.get(), &listing) != 0) return false;
  for (const platform::nameListing::entry& e : listing.entries) {
    const std::string_view name = listing.name(e);
    if (name == own || !name.ends_with(kLockSuffix)) continue;
    if (e.kind != platform::fileKind::regular) return false;
    if (!openStateFileAt(dirfd, name, platform::openAccess::readWrite).ok()) return false;
  }
  return true;
}

// One lock held: let go when its unlock is called or, failing that, when
// the last copy of the unlock goes. In a child forked meanwhile it is the
// parent's, and the child never lets it go.
class heldStateLock {
 public:
  heldStateLock(folderKey key, std::string name, platform::uniqueFd file)
      : key_(key), name_(std::move(name)), file_(std::move(file)) {}
  ~heldStateLock() { release(); }
  heldStateLock(const heldStateLock&) = delete;
  heldStateLock& operator=(const heldStateLock&) = delete;

  void release() {
    if (released_ || platform::processId() != owner_) return;
    released_ = true;
    if (file_.valid()) {
      platform::unlockFile(file_.get());
      file_.reset();
    }
    leaveFolderHold(key_, name_);
  }

 private:
  const folderKey key_;
  const std::string name_;
  platform::uniqueFd file_;  // locked; none when the folder stands in
  const pid_t owner_ = platform::processId();
  bool released_ = false;
};

}  // namespace

errorOr<std::optional<unlockFn>> stateLock(std::string_view name, bool wait) {
  auto kept = keptStateDir(/*create=*/true);
  if (!kept.ok()) return kept.err();
  const std::shared_ptr<const platform::uniqueFd> dir = *kept;
  platform::fileStat st;
  if (int err = platform::statFd(dir->get(), &st)) return error::fromErrno("stat " + stateDir(), err);
  const folderKey key{st.dev, st.ino};
  const std::string lockName(name);
  lockTable& t = locks();
  {
    std::unique_lock<std::mutex> held(t.mu);
    if (!claimName(t, held, key, lockName, wait)) return std::optional<unlockFn>();
  }

  platform::uniqueFd file;
  error unusable;
  auto opened = openStateFileAt(dir->get(), name, platform::openAccess::readWrite);
  if (!opened.ok()) {
    unusable = opened.err();
  } else if (const int err = platform::lockFile(opened->get(), wait); err == 0) {
    file = std::move(*opened);
  } else if (err == EWOULDBLOCK) {
    std::lock_guard<std::mutex> held(t.mu);
    dropName(t, key, lockName);
    return std::optional<unlockFn>();
  } else {
    unusable = error::fromErrno("lock " + statePath(name), err);
  }

  const bool exclusive = unusable || !otherLockFilesUsable(dir->get(), name);
  int err;
  {
    std::unique_lock<std::mutex> held(t.mu);
    err = joinFolderHold(t, held, key, dir->get(), exclusive, wait);
    if (err != 0) dropName(t, key, lockName);
  }
  if (err != 0) {
    if (file.valid()) platform::unlockFile(file.get());
    if (err == EWOULDBLOCK) return std::optional<unlockFn>();
    const error folderFailed = error::fromErrno("lock " + stateDir(), err);
    return unusable ? error(unusable.message() + ", and " + folderFailed.message()) : folderFailed;
  }
  auto hold = std::make_shared<heldStateLock>(key, lockName, std::move(file));
  return std::optional<unlockFn>([hold] { hold->release(); });
}

errorOr<std::optional<unlockFn>> stateLockFree() { return stateLock("free.lock", /*wait=*/false); }

}  // namespace tarn
