// stateLock: lock files in the state folder, and the folder itself where a
// lock file cannot be used.

#include "runtime/state.h"

#include <array>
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

// The locks tarn's own commands take. A process makes sure of each at its
// first hold, so that one taken inside another (free.lock inside the
// watcher's watch.lock) finds its file already there.
constexpr std::array<std::string_view, 3> kCommandLocks = {"free.lock", "reservations.lock", "watch.lock"};

// How often a holder makes the lock files anew and starts over before it
// settles for the folder's exclusive lock: only something that keeps
// removing or replacing them gets that far.
constexpr int kMakeRounds = 4;

// A lock file is only a lock while its name leads to it. Another process
// may remove the file or put a new one in its place while it is held; a
// newcomer would then lock a file nobody else holds. Two rules close that:
//
// - Lock files are made (created, or taken over from whatever made them)
//   only while this process holds the state folder's lock exclusively,
//   which no holder of any name in another process can share. Holders keep
//   the folder's lock shared from before they lock the file until they let
//   go, and check after locking that the name still leads to their file.
// - A file that tarn made carries a mark: its modification time's
//   nanoseconds are its inode number's last nine digits. A file put in
//   place by anything else (a restore, a copy, a new empty file) lacks it,
//   and is made anew, which waits until every holder has let go. The file
//   itself stays empty.
int32_t markOf(uint64_t ino) { return static_cast<int32_t>(ino % 1'000'000'000); }
bool marked(const platform::fileStat& st) { return st.mtime.nsec == markOf(st.ino); }

// What stands at a lock file's name.
enum class lockFileState {
  sound,       // a marked regular file this process can open
  toMake,      // nothing, or an unmarked regular file of this user's
  unusable,    // a FIFO, a link, a folder, a file of another user
};

lockFileState lockFileStateAt(int dirfd, std::string_view name, error* why) {
  const std::string path = statePath(name);
  platform::fileStat st;
  if (const int err = platform::statAt(dirfd, std::string(name).c_str(), &st)) {
    if (err == ENOENT) return lockFileState::toMake;
    *why = error::fromErrno("stat " + path, err);
    return lockFileState::unusable;
  }
  if (st.kind != platform::fileKind::regular) {
    *why = error(path + ": is not a regular file");
    return lockFileState::unusable;
  }
  if (!marked(st)) {
    if (st.uid == platform::effectiveUserId()) return lockFileState::toMake;
    *why = error(path + ": belongs to another user");
    return lockFileState::unusable;
  }
  platform::uniqueFd fd;
  if (const int err = platform::openToRead(dirfd, std::string(name).c_str(), &fd)) {
    *why = error::fromErrno("open " + path, err);
    return lockFileState::unusable;
  }
  return lockFileState::sound;
}

// Creates the lock file, or marks the unmarked one there, with mode 0600;
// false when it cannot (a volume that keeps no nanoseconds cannot carry
// the mark). Only while this process holds the folder exclusively.
bool makeLockFile(int dirfd, std::string_view name) {
  auto fd = openStateFileAt(dirfd, name, platform::openAccess::readWrite);
  if (!fd.ok()) return false;
  platform::fileStat st;
  if (platform::statFd(fd->get(), &st) != 0 || st.uid != platform::effectiveUserId()) return false;
  platform::fileTime mark = st.mtime;
  mark.nsec = markOf(st.ino);
  return platform::setTimes(fd->get(), st.atime, mark) == 0 && platform::statFd(fd->get(), &st) == 0 && marked(st);
}

// The state of the lock files a holder of `name` relies on: those of the
// commands, every other one in the folder, and its own. A file this
// process cannot use makes it take the folder exclusively from its first
// hold on: it could not turn a shared hold into an exclusive one later
// without letting go in between. `why` says what is wrong with `name`'s.
struct lockFolderState {
  std::set<std::string, std::less<>> toMake;
  bool anyUnusable = false;
  error why;
};

lockFolderState lockFolderStateAt(int dirfd, std::string_view name) {
  std::set<std::string, std::less<>> names(kCommandLocks.begin(), kCommandLocks.end());
  names.emplace(name);
  platform::uniqueFd folder;
  platform::dirReader reader;
  platform::nameListing listing;
  if (platform::openFolder(dirfd, ".", &folder) == 0 && reader.list(folder.get(), &listing) == 0) {
    for (const platform::nameListing::entry& e : listing.entries) {
      if (listing.name(e).ends_with(kLockSuffix)) names.emplace(listing.name(e));
    }
  }
  lockFolderState out;
  for (const std::string& n : names) {
    error why;
    switch (lockFileStateAt(dirfd, n, &why)) {
      case lockFileState::sound: break;
      case lockFileState::toMake: out.toMake.insert(n); break;
      case lockFileState::unusable:
        out.anyUnusable = true;
        if (n == name) out.why = why;
        break;
    }
  }
  return out;
}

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

// How a holder came by its share of the folder's lock.
struct folderJoin {
  int err = 0;           // 0, EWOULDBLOCK (held elsewhere, no wait), or why it cannot be had
  bool took = false;     // this holder took the folder's lock; others only joined
  bool exclusive = false;  // the process holds it exclusively
};

// Joins this process's hold on the folder, taking the folder's lock when
// the process holds none. EWOULDBLOCK when it is held elsewhere (or held
// here in the shared form while the exclusive one is asked for) and the
// caller does not wait.
folderJoin joinFolderHold(const folderKey& key, int dirfd, bool exclusive, bool wait) {
  lockTable& t = locks();
  std::unique_lock<std::mutex> held(t.mu);
  for (;;) {
    folderHolds& h = holdsIn(t, key);
    if (h.holders > 0 && (h.exclusive || !exclusive)) {
      h.holders++;
      return {0, false, h.exclusive};
    }
    if (h.holders == 0 && !h.taking) break;
    if (!wait) return {EWOULDBLOCK, false, false};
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
  return {err, err == 0, exclusive};
}

void leaveFolderHold(const folderKey& key) {
  lockTable& t = locks();
  std::lock_guard<std::mutex> held(t.mu);
  folderHolds& h = holdsIn(t, key);
  if (--h.holders == 0) {
    // Unlocked, not just closed: a forked child may still have the
    // descriptor open.
    platform::unlockFile(h.fd.get());
    h.fd.reset();
  }
  t.changed.notify_all();
}

// Whether `fd` is the file `name` leads to now, marked as tarn's.
bool nameLeadsTo(int dirfd, std::string_view name, int fd) {
  platform::fileStat atName, held;
  return platform::statAt(dirfd, std::string(name).c_str(), &atName) == 0 && platform::statFd(fd, &held) == 0 &&
         atName.dev == held.dev && atName.ino == held.ino && marked(held);
}

// What taking a lock came to.
struct takenLock {
  enum kind { held, heldElsewhere, failed };
  kind outcome = failed;
  platform::uniqueFd file;  // locked; none when the folder's exclusive lock stands in
  error why;

  static takenLock of(kind outcome, platform::uniqueFd file = {}) { return {outcome, std::move(file), error()}; }
};

// Takes the lock `name` for a caller that has claimed the name in this
// process: the folder's lock, shared or exclusive, and, when shared, the
// lock file's own.
takenLock takeLock(const folderKey& key, int dirfd, std::string_view name, bool wait) {
  for (int round = 0;; round++) {
    const lockFolderState state = lockFolderStateAt(dirfd, name);
    const bool exclusive = state.anyUnusable || !state.toMake.empty() || round >= kMakeRounds;
    const folderJoin join = joinFolderHold(key, dirfd, exclusive, wait);
    if (join.err == EWOULDBLOCK) return takenLock::of(takenLock::heldElsewhere);
    if (join.err != 0) {
      const error folderFailed = error::fromErrno("lock " + stateDir(), join.err);
      return {takenLock::failed, {},
              state.why ? error(state.why.message() + ", and " + folderFailed.message()) : folderFailed};
    }
    if (join.exclusive) {
      // Nobody else holds a lock here now, so making the files is safe.
      // Having made them, a holder that took the folder for that alone
      // starts over and holds it shared, which holders of other names can
      // share; a holder that cannot use a file keeps it exclusive.
      bool allMade = true;
      for (const std::string& n : state.toMake) allMade = makeLockFile(dirfd, n) && allMade;
      const bool madeOnly = join.took && allMade && !state.anyUnusable && round < kMakeRounds;
      if (!madeOnly) return takenLock::of(takenLock::held);
      leaveFolderHold(key);
      continue;
    }

    platform::uniqueFd file;
    int err = platform::openToRead(dirfd, std::string(name).c_str(), &file);
    if (err == 0) err = platform::lockFile(file.get(), wait);
    if (err == 0 && nameLeadsTo(dirfd, name, file.get())) return takenLock::of(takenLock::held, std::move(file));
    if (err == 0) platform::unlockFile(file.get());
    leaveFolderHold(key);
    if (err == EWOULDBLOCK) return takenLock::of(takenLock::heldElsewhere);
    // The file went or changed, or cannot be locked: look again. Within a
    // hold of another name this process cannot make files, and turns the
    // caller away until its other holds are let go.
  }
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
    leaveFolderHold(key_);
    lockTable& t = locks();
    std::lock_guard<std::mutex> held(t.mu);
    dropName(t, key_, name_);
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

  takenLock taken = takeLock(key, dir->get(), name, wait);
  if (taken.outcome != takenLock::held) {
    std::lock_guard<std::mutex> held(t.mu);
    dropName(t, key, lockName);
    if (taken.outcome == takenLock::heldElsewhere) return std::optional<unlockFn>();
    return taken.why;
  }
  auto hold = std::make_shared<heldStateLock>(key, lockName, std::move(taken.file));
  return std::optional<unlockFn>([hold] { hold->release(); });
}

errorOr<std::optional<unlockFn>> stateLockFree() { return stateLock("free.lock", /*wait=*/false); }

}  // namespace tarn
