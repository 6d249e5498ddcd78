#pragma once

// `tarn watch`: the background watcher. Each round compares free space on
// the home volume with the floor plus what agents reserved; when it is short,
// or the last scan is six hours old, it scans, frees just enough (or sweeps
// the automatic leftovers), logs, writes a ledger line, notifies the user
// when it matters, and records its times in watch.json. One round runs at a
// time across every watcher process (watch.lock); a round that finds the
// lock held, or a free running (free.lock), skips.
//
// The rules of a round are plain functions of their inputs (clock, free
// space, floor, reservations) so that they are tested apart from the disk.
// One thread runs the rounds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/timestamp.h"
#include "core/freeing.h"
#include "core/report.h"
#include "core/scan_options.h"
#include "runtime/config.h"

namespace tarn {

// watch.json: when the last round that scanned got its report, and when the
// last over-the-floor notice was due; the zero time for never.
struct watchState {
  timestamp LastScan;
  timestamp LastNotify;
};
void writeJSON(jsonWriter& w, const watchState& s);

// The free bytes a round keeps: floor plus reservations, held at the
// largest count instead of overflowing.
int64_t watchTarget(int64_t floor, int64_t reserved);

// True when the round ends at once: free is at least the target and the last
// scan is less than six hours old.
bool nothingToDo(int64_t free, int64_t target, const timestamp& lastScan, const timestamp& now);

// What a round frees, decided on the report's free bytes: under the target
// just enough automatic items ("over the floor"), else every automatic
// leftover ("leftover sweep").
struct freeingChoice {
  std::string mode;
  picker pick;
};
freeingChoice chooseFreeing(int64_t reportFree, int64_t target);

// What the freeing attempts came to.
struct roundTotals {
  int64_t steps = 0;
  int64_t failed = 0;
  int64_t estimated = 0;  // planned bytes of the attempts that succeeded
};
roundTotals totalsOf(const std::vector<Result>& results);

// ", plus 5.0 GB reserved by agents", or "" when nothing is reserved.
std::string reservedNote(int64_t reserved);
std::string nothingToDoLine(int64_t free, int64_t floor, int64_t reserved);
std::string roundLine(std::string_view mode, int64_t before, int64_t after, const roundTotals& totals,
                      int64_t floor, int64_t reserved);

// The round's one notice, or "" for none: the over-the-floor notice when
// `after` is under the target and the last one is more than an hour old
// (moving state.LastNotify to `now`), else "Freed about" when at least 1 GB
// was freed.
std::string roundNotice(int64_t after, int64_t target, int64_t floor, int64_t estimated, const timestamp& now,
                        watchState& state);

// The message as a notification shows it: backslashes removed, double
// quotes made single.
std::string cleanNotice(std::string_view message);

// Where a round's lines go, one call per line, as they happen.
using watchLogger = std::function<void(std::string_view)>;

// What every round goes by: the settings, read again whenever config.json
// changed (a round sees an edit made since the last), the scan's options,
// and whether a round may post a notification (TARN_NO_NOTIFY).
struct watchSources {
  const configSource& config;
  scanOptions scan;
  bool notify = true;
};

// One round, reading and writing the state folder; reports only to `log`,
// the ledger, the notification and the state files.
void watchRound(const watchSources& from, const watchLogger& log);

}  // namespace tarn
