#pragma once

// The action of the "share-identical" item: every dup of a group comes to
// share its blocks with its keeper, so they are stored once while the dup
// keeps its name, content, mode, owner, group, times and extended
// attributes.
//
// Minutes or days may pass between the scan and the action while agents
// keep working, so each dup is first proven, through open descriptors, to
// be the file the scan saw, with the keeper's attributes. Then, where the
// volume can, the kernel shares the dup's blocks with the keeper's in place
// after comparing the two files' bytes under its own locks: the dup stays
// the same file and nothing of it needs setting back. Elsewhere the clone
// is built under a temporary name beside the dup, checked, and renamed over
// the dup in one step. Whatever fails is left untouched and counted as
// skipped; a temporary clone is removed on every failure. Takes no lock: the
// checks are what stands between the action and agents writing the same
// files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/dup_files.h"
#include "core/file_hash.h"
#include "platform/fs.h"

namespace tarn {

struct dedupeOutcome {
  int64_t replaced = 0;
  int64_t skipped = 0;
  int64_t bytes = 0;  // the scan's private bytes of the replaced dups
};

// Replaces the dups of every group, in order, one file at a time on the
// calling thread; never fails as a whole. A killed run leaves at most one
// ".tarn-clone-" file behind (none where blocks are shared in place).
dedupeOutcome applyDedupe(const std::vector<dupGroup>& groups);

// Name to value.
using xattrMap = std::map<std::string, std::string>;

// The extended attributes of an open file, or the error of the first call
// that failed.
errorOr<xattrMap> readXattrs(int fd, const std::string& pathForErrors);

bool sameAttrs(const xattrMap& a, const xattrMap& b);

// The mode a clone gets from the dup's recorded mode word: permission bits
// with set-user-id, set-group-id and sticky kept; no type bits.
uint32_t modeBits(uint32_t mode);

// Whether `now` (a status read without following a link) is still the
// regular file recorded at scan time: same device, inode, size, single
// link, modification and change times.
bool unchanged(const dupFile& recorded, const platform::fileStat& now);

// Opens the file read-only without following a final symbolic link and
// checks through the descriptor that it is unchanged; an error otherwise.
errorOr<platform::uniqueFd> openUnchanged(const dupFile& f);

// Replaces one dup by a clone of the keeper, open as `keeperFd` and checked
// by openUnchanged, whose attributes are `keeperAttrs`. Errors: "<dup>
// changed since the scan", "<dup> has different extended attributes",
// "clone of <keeper> doesn't match", "<dup> changed during the swap", or
// the failing call's own. Nothing of the dup is touched on an error.
error replaceWithClone(int keeperFd, const dupFile& keeper, const dupFile& dup, const xattrMap& keeperAttrs,
                       fileHasher& hasher);

// Shares the blocks of one dup with those of the keeper, open as `keeperFd`
// and checked by openUnchanged, in place: the dup keeps its inode and
// everything about it but where its bytes are stored. The dup is checked as
// replaceWithClone checks it, and must still hold private blocks when the
// scan saw some (else "<dup> changed since the scan"); bytes that differ
// from the keeper's give "clone of <keeper> doesn't match". When the volume
// cannot share this way, or the dup has set-id bits or capabilities (which
// the kernel drops from a file whose blocks it shares), `unsupported` is set
// (with an error, nothing touched), and replaceWithClone is the way left.
error shareWithKeeper(int keeperFd, const dupFile& keeper, const dupFile& dup, const xattrMap& keeperAttrs,
                      bool* unsupported);

}  // namespace tarn
