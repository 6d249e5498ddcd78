#pragma once

// The whole-Mac storage scan: disk totals, Full Disk Access, large files, a
// parallel walk of the home folder with its categories, installed apps,
// System Data and leftovers of deleted apps, kept in storage.json.

#include <functional>
#include <optional>

#include "runtime/config.h"
#include "storage/records.h"
#include "storage/storage_options.h"

namespace tarn {

// Measures everything once, as `opts` say, and returns the finished record, after writing
// it to storage.json in the state folder (a failed write is ignored). Never
// fails. `notify` (may be empty) gets a copy of the progress at the start,
// after each step and every 250 ms, one delivery at a time, on a delivery
// thread of the scan's and outside every lock of the scan. A slow listener
// holds up no step: while it is busy, newer copies replace the ones it has
// not seen, except that the start and each finished step always arrive, in
// order. Every delivery has ended when this returns.
Storage ScanStorage(const Config& cfg, const storageOptions& opts,
                    const std::function<void(const StorageProgress&)>& notify);

// The last storage.json when it can be read and decoded and is stamped (its
// time is not the zero time).
std::optional<Storage> stateReadStorage();

}  // namespace tarn
