#pragma once

// Time Machine local snapshots of the startup volume. While one exists, the
// blocks of files deleted after it was taken stay in use, so space that tarn
// frees may not show as free until it expires.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/timestamp.h"

namespace tarn {

struct Snapshot {
  std::string Name;
  timestamp At;  // zero when the name carries no readable date
};

void writeJSON(jsonWriter& w, const Snapshot& v);
bool readValue(const jsonValue& v, Snapshot& out);

// The snapshots in the text `tmutil listlocalsnapshots /` prints, in the
// order listed: every line (trimmed) that starts with
// "com.apple.TimeMachine.". A name whose date (YYYY-MM-DD-HHMMSS, local time,
// optionally followed by ".local") cannot be read gets the zero time.
std::vector<Snapshot> readSnapshotListing(std::string_view text);

// Runs `tmutil listlocalsnapshots /` (10-second time-out) and reads its
// listing; empty when tmutil is missing, fails or lists none. Any thread.
std::vector<Snapshot> localSnapshots();

}  // namespace tarn
