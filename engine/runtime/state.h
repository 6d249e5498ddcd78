#pragma once

// The state folder: whole JSON documents replaced atomically, JSON-lines
// logs appended one write per line, and lock files. Safe to call from any
// thread. The folder stays open once opened, and documents read again and
// again stay decoded in memory, each checked against the disk by a stat on
// every call: what a call sees is what is on disk.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/json_read.h"
#include "runtime/file_cache.h"
#include "runtime/files.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {

// The most a state document may hold; a larger one reads as unreadable.
inline constexpr size_t kStateDocumentCap = 256u << 20;

std::string statePath(std::string_view name);

// The state folder, opened for use. A symbolic link where the folder should
// be is an error ("<path>: is a symbolic link"): nothing is read, written or
// chmod-ed through it (links among its parent folders are followed). With
// `create` the folder is made with its missing parents (mode 0700) and set
// to mode 0700 again through its descriptor.
errorOr<platform::uniqueFd> openStateDir(bool create);

// openStateDir, done once per process: the folder stays open for every later
// call, which checks with a stat of the path and of the descriptor that it
// is still the folder at that path (not removed, not replaced by another
// folder or a link) and opens it anew when not. Used by every function
// below.
errorOr<std::shared_ptr<const platform::uniqueFd>> keptStateDir(bool create);

// keptStateDir(create=true) for its effect; silent.
void ensureStateDir();

// Opens a state file for `access`, creating it, close-on-exec and
// non-blocking, never through a link, and sets mode 0600 through the
// descriptor. Anything but a regular file where the file should be (a
// link, a FIFO, a device) is an error.
errorOr<platform::uniqueFd> openStateFile(std::string_view name, platform::openAccess access);
// openStateFile in the state folder open as `dirfd`.
errorOr<platform::uniqueFd> openStateFileAt(int dirfd, std::string_view name, platform::openAccess access);

// Releases a state lock when called (once); a lock whose unlock is never
// called goes with the unlock's last copy.
using unlockFn = std::function<void()>;

// An exclusive lock named `name` (a file "<what>.lock" in the state folder)
// for work that must run alone, across processes and within this one.
//
// It is the advisory lock (flock) of that file, held only while the name
// still leads to the locked file: every holder also takes the state
// folder's own lock, shared, before the file's, and lock files are made
// (created, or taken over when something else put a file in their place)
// only under the folder's lock taken exclusively, so another process that
// removes or replaces a lock file meanwhile never lets a newcomer lock a
// file of its own beside a holder of the old one. When a lock file cannot
// be used at all (a FIFO, a link or a folder in its place, a file of
// another user), the state folder's lock, taken exclusively, stands in:
// it excludes every holder of any name in other processes, including
// those that could use the file it could not (one owned by root, 0600:
// root opens it, its user cannot). Coarse, but only while a lock file is
// unusable. Within one process, holders of one name exclude each other,
// and holders of several names (the watcher takes free.lock inside
// watch.lock) share the process's one hold on the folder; a lock file
// removed during such an outer hold turns the inner one away (nullopt)
// until the outer one is let go.
//
// Returns the unlock once held. nullopt when another holder has it and
// `wait` is false (with `wait`, it waits as long as it takes). An error,
// saying why, when no lock can be had at all: the state folder cannot be
// opened or locked either; the caller must then not do the work. Callers
// never wait for a lock while holding another: two such could wait on each
// other.
errorOr<std::optional<unlockFn>> stateLock(std::string_view name, bool wait);

// free.lock, taken without waiting by every caller of Freeing (the free
// command, the dashboard, the watcher), so that two processes never free
// the same plan at once. nullopt while another holds it: the caller then
// frees nothing (the free command says "another tarn free is running", the
// dashboard answers 409, the watcher skips its round); an error when no
// lock can be had, and the caller frees nothing either.
errorOr<std::optional<unlockFn>> stateLockFree();

// Replaces the document with the encoded value (indented, final newline).
error stateWriteText(std::string_view name, std::string_view text);
template <class T>
error stateWriteJSON(std::string_view name, const T& value) {
  return stateWriteText(name, encodeIndented(value));
}

// The text of a whole document, read through the same guards as documents
// are written (never through a link, no FIFO or device, up to
// kStateDocumentCap); nullopt when it is missing or cannot be read.
std::optional<std::string> stateReadText(std::string_view name);

// stateReadText for a caller that must tell a missing document (nullopt)
// from one that is there but cannot be read (an error naming why).
errorOr<std::optional<std::string>> stateReadExisting(std::string_view name);

// Reads and decodes a whole document; false when it cannot be read or
// decoded (a partly filled value must not be used).
std::optional<jsonValue> stateReadDocument(std::string_view name);
template <class T>
bool stateReadJSON(std::string_view name, T& out) {
  auto doc = stateReadDocument(name);
  return doc && readValue(*doc, out);
}

// The version of a state document taken before it is read, for fileCache.
struct stateVersion {
  std::string key;                     // its path
  std::optional<fileVersion> version;  // none: not a regular file, or no folder
  platform::fileTime readAt;
};
stateVersion stateDocumentVersion(std::string_view name);

// stateReadJSON for a document read again and again: the decoded value is
// kept in `cache` and handed out again, without a copy, while the file is
// unchanged. Null when it cannot be read or decoded.
template <class T>
std::shared_ptr<const T> stateReadJSONKept(std::string_view name, fileCache<T>& cache) {
  const stateVersion v = stateDocumentVersion(name);
  if (v.version) {
    if (std::shared_ptr<const T> kept = cache.find(v.key, *v.version)) return kept;
  }
  T value;
  if (!stateReadJSON(name, value)) return nullptr;
  return v.version ? cache.keep(v.key, *v.version, v.readAt, std::move(value))
                   : std::make_shared<const T>(std::move(value));
}

// Appends the value as one compact line in a single write; failures are
// silent (the line is lost, the caller goes on). Appenders take turns
// through a lock on the file itself, and a short write (a full disk) is cut
// back, so the file only ever holds whole lines.
void stateAppendLine(std::string_view name, std::string_view line);
template <class T>
void stateAppendJSONL(std::string_view name, const T& value) {
  stateAppendLine(name, encodeLine(value));
}

}  // namespace tarn
