#pragma once

// Moving one entry into the freedesktop Trash of its own file system, by
// descriptor: the folders from a trusted root down to the entry are opened
// one after another without following a link or crossing a mount, so a
// folder swapped for a link while the move runs can never send another
// file to the Trash. Nothing is ever copied: an entry whose file system
// has no Trash we may use stays where it is.
//
// Self-contained (system headers only), so Tarn Room links this piece
// alone. Any thread may call these; they keep no state. The Trash folders
// are found from $XDG_DATA_HOME (else $HOME/.local/share) and the calling
// user's id, read at every call.

#include <cstdint>
#include <string>

namespace tarn::platform {

// Which file an entry is: its device and inode.
struct entryId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  friend bool operator==(const entryId&, const entryId&) = default;
};

// How a look-up or a move ended. `err` is 0 or an errno value, with these
// meanings of our own: ELOOP, a symbolic link on the way or the entry's
// parent not a folder; EXDEV, a mount crossed on the way or no Trash on the
// entry's file system; ESTALE, the entry is no longer the file expected.
// `failed` names the step that failed ("open /a/b", "no Trash on the file
// system of /a/b/c"), for the caller's message. `trashFault` is set when
// the fault lies in the Trash rather than on the way to the entry: a Trash
// folder that is there but unfit (a link, not a folder, another user's, or
// open to others where it must not be), named with why
// ("/h/.local/share/Trash/files is a symlink, so Tarn Room won't use it as
// the Trash"), for the caller to show as it is.
struct trashStep {
  int err = 0;
  std::string failed;
  std::string trashFault;
};

// The identity of the entry at `path` (absolute and clean, inside `root`,
// not `root` itself) reached from `root` by descriptor: `root` may itself
// lie behind links; below it no link is followed and no mount crossed
// (the entry itself included). A final symbolic link is the link's own
// identity.
trashStep entryAt(const std::string& root, const std::string& path, entryId* id);

// Moves the entry at `path`, reached as entryAt does, into files/ of the
// Trash on its file system: $XDG_DATA_HOME/Trash when that lies on the same
// file system, else $topdir/.Trash/$uid when $topdir/.Trash is a sticky
// folder and not a link, else $topdir/.Trash-$uid (made with mode 0700; used
// only when it is ours, a folder, not a link and closed to others). The
// entry's .trashinfo (Path percent-encoded, DeletionDate in local time) is
// written first, with O_EXCL; the entry is renamed without replacing
// anything and then checked to be the file that was looked at, else put
// back. When `expect` is given, the entry must still be that file. On any
// failure nothing is left in the Trash and the entry stays in place.
// `trashedAs`, when given, receives the entry's name in files/: the
// entry's own, or, when that is taken or too long for NAME.trashinfo to
// fit NAME_MAX, its stem shortened (never inside a UTF-8 character) and a
// number added, the extension kept.
trashStep moveToTrash(const std::string& root, const std::string& path, const entryId* expect,
                      std::string* trashedAs = nullptr);

// The freedesktop Trash's form of a path: every byte other than ASCII
// letters, digits, "/" and -_.!~*'() as %XX (upper-case hex).
std::string trashInfoPath(const std::string& path);

}  // namespace tarn::platform
