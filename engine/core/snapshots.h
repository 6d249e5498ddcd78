#pragma once

// What the reclaim scan makes of local snapshots: a plan item that thins
// them and a note when they hold part of what was freed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/report.h"
#include "runtime/local_snapshots.h"

namespace tarn {

// The sentence shown after freeing when local snapshots likely hold part of
// what was freed: empty when the report lists no snapshot, when `planned` is
// 0 or less, or when `gained` is at least half of `planned`.
std::string snapshotNote(const Report& r, int64_t planned, int64_t gained);

}  // namespace tarn
