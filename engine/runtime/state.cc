/*
 * Opens the state folder once per process and hands its descriptor to every document read, write
 * and append, so files are reached relative to a folder already checked. keptStateDir guards the
 * kept descriptor with a mutex and reopens the folder when its path no longer leads to it. Reads
 * pass create=false, so looking never makes the folder.
 */
#include "runtime/state.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/paths.h"
#include "runtime/config.h"
#include "platform/file_io.h"

namespace tarn {

std::string statePath(std::string_view name) { return joinPath(stateDir(), name); }

errorOr<platform::uniqueFd> openStateDir(bool create) {
  const std::string dir = stateDir();
  if (create) {
    if (error err = makeDirs(dir, 0700)) return err;
  }
  platform::uniqueFd fd;
  if (int err = platform::openFolder(platform::kCwd, dir.c_str(), &fd)) {
    // ENOTDIR or ELOOP may mean a link stands at the folder's name; a stat of the name itself
    // tells that case apart for a clearer message, and anything else reports the errno.
    if (err == ENOTDIR || err == ELOOP) {
      platform::fileStat st;
      if (platform::statAt(platform::kCwd, dir.c_str(), &st) == 0 && st.kind == platform::fileKind::symlink) {
        return error(dir + ": is a symbolic link");
      }
    }
    return error::fromErrno("open " + dir, err);
  }
  // The mode is set through the descriptor, so it lands on the folder actually opened, even one
  // that existed with wider permissions.
  if (create) platform::setMode(fd.get(), 0700);
  return fd;
}

void ensureStateDir() { (void)keptStateDir(/*create=*/true); }

namespace {

// The state folder this process opened, kept for every later use.
struct keptFolder {
  std::mutex mu;
  std::string path;
  std::shared_ptr<const platform::uniqueFd> fd;
  uint64_t dev = 0;
  uint64_t ino = 0;
};

keptFolder& stateFolder() {
  static keptFolder* kept = new keptFolder;  // never destroyed: used until exit
  return *kept;
}

}  // namespace

errorOr<std::shared_ptr<const platform::uniqueFd>> keptStateDir(bool create) {
  keptFolder& kept = stateFolder();
  const std::string path = stateDir();
  std::lock_guard<std::mutex> hold(kept.mu);
  // Reuse needs the same path as last time; a different stateDir result always reopens.
  if (kept.fd != nullptr && kept.path == path) {
    // Still the folder at its path (not removed, not replaced by another or
    // by a link): a stat of each says so without opening anything.
    platform::fileStat at;
    platform::fileStat held;
    // A held descriptor whose nlink is zero is a folder already removed, even when its path still
    // stats as a folder.
    if (platform::statAt(platform::kCwd, path.c_str(), &at) == 0 && at.kind == platform::fileKind::folder &&
        at.dev == kept.dev && at.ino == kept.ino && platform::statFd(kept.fd->get(), &held) == 0 && held.nlink > 0) {
      return kept.fd;
    }
  }
  // Dropped before reopening so that a failed open leaves nothing stale; callers still holding the
  // old shared_ptr keep it open until they let go.
  kept.fd.reset();
  auto opened = openStateDir(create);
  if (!opened.ok()) return opened.err();
  platform::fileStat st;
  // The identity kept is that of the opened descriptor, so a swap between the open and this stat
  // fails the check on the next call.
  if (int err = platform::statFd(opened->get(), &st)) return error::fromErrno("stat " + path, err);
  kept.path = path;
  kept.dev = st.dev;
  kept.ino = st.ino;
  kept.fd = std::make_shared<const platform::uniqueFd>(std::move(*opened));
  return kept.fd;
}

errorOr<platform::uniqueFd> openStateFile(std::string_view name, platform::openAccess access) {
  auto dir = keptStateDir(/*create=*/true);
  if (!dir.ok()) return dir.err();
  return openStateFileAt((*dir)->get(), name, access);
}

errorOr<platform::uniqueFd> openStateFileAt(int dirfd, std::string_view name, platform::openAccess access) {
  const std::string path = statePath(name);
  platform::uniqueFd fd;
  if (int err = platform::openOrCreateAt(dirfd, std::string(name).c_str(), access, 0600, &fd)) {
    // A link, FIFO or folder at the name gets notAFile's message in preference to the bare errno.
    if (error why = notAFile(dirfd, name, path)) return why;
    return error::fromErrno("open " + path, err);
  }
  platform::fileStat st;
  if (int err = platform::statFd(fd.get(), &st)) return error::fromErrno("stat " + path, err);
  // Checked on the descriptor after opening, so the check and the use concern the same file.
  if (st.kind != platform::fileKind::regular) return error(path + ": is not a regular file");
  // An existing file with wider permissions is narrowed to 0600 too.
  platform::setMode(fd.get(), 0600);
  return fd;
}

error stateWriteText(std::string_view name, std::string_view text) {
  auto dir = keptStateDir(/*create=*/true);
  if (!dir.ok()) return dir.err();
  return replaceFileAt((*dir)->get(), stateDir(), name, text, 0600);
}

std::optional<std::string> stateReadText(std::string_view name) {
  auto text = stateReadExisting(name);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

errorOr<std::optional<std::string>> stateReadExisting(std::string_view name) {
  auto dir = keptStateDir(/*create=*/false);
  if (!dir.ok()) {
    // No state folder yet holds no document.
    platform::fileStat st;
    // A folder path that cannot be stat-ed counts as absent, so the document is simply missing; a
    // folder that exists but cannot be opened is an error.
    if (platform::statAt(platform::kCwd, stateDir().c_str(), &st) != 0) return std::optional<std::string>();
    return dir.err();
  }
  return readRegularFileAt((*dir)->get(), stateDir(), name, kStateDocumentCap);
}

stateVersion stateDocumentVersion(std::string_view name) {
  stateVersion v;
  // readAt is taken first so it never postdates the version it goes with.
  v.readAt = fileClockNow();
  auto dir = keptStateDir(/*create=*/false);
  // Without a folder, key and version stay empty, and the cache is skipped.
  if (!dir.ok()) return v;
  v.key = statePath(name);
  v.version = regularFileVersion((*dir)->get(), std::string(name));
  return v;
}

std::optional<jsonValue> stateReadDocument(std::string_view name) {
  std::optional<std::string> text = stateReadText(name);
  if (!text) return std::nullopt;
  auto doc = parseJSON(*text);
  // Text that does not parse reads the same as a missing document.
  if (!doc.ok()) return std::nullopt;
  return std::move(*doc);
}

void stateAppendLine(std::string_view name, std::string_view line) {
  auto opened = openStateFile(name, platform::openAccess::append);
  // A failed open loses the line without a word.
  if (!opened.ok()) return;
  // Appenders take turns on the file itself, so that a line cut short can be
  // taken back without touching a line another process wrote meanwhile.
  (void)platform::appendWhole(opened->get(), line);
}

}  // namespace tarn
