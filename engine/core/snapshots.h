#pragma once

// Time Machine local snapshots of the startup volume. While one exists, the
// blocks of files deleted after it was taken stay in use, so space that tarn
// frees may not show as free until it expires.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/report.h"

namespace tarn {

// The snapshots in the text `tmutil listlocalsnapshots /` prints, in the
// order listed: every line (trimmed) that starts with
// "com.apple.TimeMachine.". A name whose date (YYYY-MM-DD-HHMMSS, local time,
// optionally followed by ".local") cannot be read gets the zero time.
std::vector<Snapshot> readSnapshotListing(std::string_view text);

// Runs `tmutil listlocalsnapshots /` (10-second time-out) and reads its
// listing; empty when tmutil is missing, fails or lists none. Any thread.
std::vector<Snapshot> localSnapshots();

// The sentence shown after freeing when local snapshots likely hold part of
// what was freed: empty when the report lists no snapshot, when `planned` is
// 0 or less, or when `gained` is at least half of `planned`.
std::string snapshotNote(const Report& r, int64_t planned, int64_t gained);

}  // namespace tarn
