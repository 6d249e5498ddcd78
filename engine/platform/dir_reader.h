#pragma once

// Reading folders: the one folder reader of the engine and the one entry it
// gives. A dirReader lists an open folder in bulk and reads the metadata of
// the entries the caller asks for relative to the folder's descriptor;
// readDirAttrsAt opens a folder and lists it with the metadata a storage
// walk needs, borrowing a reader from a process-wide pool.
//
// Calls return 0 or an errno value (never throw). readDirAttrsAt and
// readDirLstat may be called from any number of threads at once; a
// dirReader belongs to one thread at a time.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace tarn::platform {

// One entry of a folder. `kind` comes from the listing and, for the entries
// that were stat'ed, from their metadata (which wins if the entry changed).
// `ino` is the listing's file id; where it matters which file the entry is
// (hard links), `stat.ino` is the one to compare, as some file systems
// (overlay) list other ids than their files carry.
struct dirEntry {
  std::string name;
  fileKind kind = fileKind::unknown;
  uint64_t ino = 0;
  bool hasStat = false;  // `stat` holds the entry's metadata
  fileStat stat;
};

// A folder's entries with their names in one buffer: a listing that costs no
// allocation per entry, for walks that stat what they need themselves.
// Kept from folder to folder, it reuses its buffers.
struct nameListing {
  struct entry {
    uint32_t name = 0;  // offset of the name, followed by a NUL, in `names`
    uint32_t len = 0;
    fileKind kind = fileKind::unknown;
  };
  std::string names;
  std::vector<entry> entries;  // in the order the system gives them

  const char* cname(const entry& e) const { return names.data() + e.name; }
  std::string_view name(const entry& e) const { return {names.data() + e.name, e.len}; }
};

// Which entries a dirReader reads metadata for. Entries whose kind the
// listing does not tell are always stat'ed, so that `kind` is known.
enum class statPolicy : uint8_t {
  kindsOnly,   // nothing else
  files,       // regular files
  nonFolders,  // everything that is not a folder
};

// Reads whole folders with few system calls: the listing 128 KiB at a time
// and the metadata of the chosen entries relative to the folder's
// descriptor. One reader serves one thread at a time and reuses its buffer
// from folder to folder; make one per worker.
class dirReader {
 public:
  dirReader();
  // Reads every entry of the open folder `fd` (which must be at its start,
  // as openFolder leaves it) into `entries`, in the order the system gives
  // them, without "." and "..". An entry whose metadata cannot be read keeps
  // hasStat false. Returns 0, or the errno of a listing that failed; the
  // entries read before the failure stay in `entries`.
  int read(int fd, statPolicy policy, std::vector<dirEntry>* entries);
  // Lists the open folder `fd` (at its start) into `out`, without "." and
  // "..". An entry whose type the listing does not tell is stat'ed for it,
  // and left out when it vanished meanwhile. Returns as read does.
  int list(int fd, nameListing* out);

 private:
  std::unique_ptr<char[]> buf_;
};

// Whether the folder at `path` (a link followed) can be opened and listed:
// the check for folders the system keeps private.
bool folderReadable(const std::string& path);

// One folder as a storage walk reads it: every entry with its kind, and
// every regular file with its metadata (hasStat is true for each; a file
// that vanished between the listing and its status is left out).
struct dirListing {
  std::vector<dirEntry> entries;  // in the order the system gives them
  uint64_t dev = 0;               // the folder's device; 0 when it could not be opened
  uint64_t mount = 0;             // the mount it was reached through; 0 when unknown
  int err = 0;                    // 0, or the errno that ended the read
  // The folder, still open, for reading what lies in it by descriptor
  // (walks hand it to the visits of its subfolders, so no path is ever
  // resolved again and no path is too long); null when it could not be
  // opened.
  std::shared_ptr<uniqueFd> folder;

  volumeId volume() const { return {dev, mount}; }
};

// Reads the folder `name` of the open folder `parent` (AT_FDCWD for a path
// from the working folder). The last element is not followed when it is a
// symbolic link (that fails with ENOTDIR or ELOOP) unless `followLink`. A
// listing can come with an error: the entries read before it stay. EINTR
// never reaches the caller.
dirListing readDirAttrsAt(int parent, const std::string& name, bool followLink = false);
inline dirListing readDirAttrs(const std::string& path, bool followLink = false) {
  return readDirAttrsAt(AT_FDCWD, path, followLink);
}

// The slow route: one status call per entry, every entry stat'ed, entries
// in name order. A name whose status fails is skipped; a folder that is not
// a folder (a symbolic link included) gives ENOTDIR.
dirListing readDirLstat(const std::string& path);

// The record layout of the macOS bulk attribute call (getattrlistbulk with
// name, object type, flags, file id, link count and allocated size asked
// for): parses `count` records from the start of `buf`, appending entries
// with a name to `out`, each with hasStat and the kind, flags, file id and,
// for a regular file, link count and allocated blocks in `stat`. Returns 0,
// or EIO at the first malformed record (the entries before it stay). Plain
// byte parsing, so it is built and tested on every system.
int parseAttrRecords(const char* buf, size_t len, int count, std::vector<dirEntry>* out);

}  // namespace tarn::platform
