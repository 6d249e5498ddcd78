/*
 * Runs one watcher round and holds the value-only rules it decides by. watchRound takes watch.lock
 * without waiting, reads config and watch.json, and compares home-volume free space with the floor
 * plus live reservations. When space is short or the last scan is stale, it takes free.lock,
 * builds and stores a report, and frees with the chosen picker. It then logs, appends a ledger
 * event, maybe notifies, and writes watch.json back. The helpers take plain values, so they share
 * no state with watchRound beyond the watchState it passes to roundNotice.
 */
#include "services/watcher.h"

#include <chrono>
#include <optional>
#include <string>

#include "base/json_fields.h"
#include "base/term.h"
#include "runtime/config.h"
#include "runtime/files.h"
#include "core/ledger.h"
#include "core/report_file.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "runtime/state.h"
#include "platform/file_io.h"
#include "platform/service.h"
#include "services/reservations.h"
#include "storage/records.h"

namespace tarn {

namespace {

// A report this old forces a scan even when free space meets the target; nothingToDo needs
// strictly less, so a round exactly six hours on rescans.
constexpr auto kRescanAfter = std::chrono::hours(6);
// Smallest gap between over-the-floor notices; roundNotice needs strictly more than this, so a
// round exactly an hour later stays quiet.
constexpr auto kNoticeEvery = std::chrono::hours(1);
// Decimal gigabyte: a round whose estimated freed bytes reach this earns a "Freed about" notice
// when no over-the-floor notice is due.
constexpr int64_t kFreedNoticeBytes = 1000000000;
// A notification daemon that hangs must not keep watch.lock, and with it
// every later round, held.
constexpr auto kNotifyTimeout = std::chrono::seconds(10);

// A time that is missing or does not decode counts as never.
timestamp readTime(const jsonValue& doc, std::string_view key) {
  timestamp t;
  const jsonValue* v = findMember(doc, key);
  if (v == nullptr || !readValue(*v, t)) return timestamp();
  return t;
}

// One field list serves both directions: readWatchState hands it a reader per key and writeJSON
// hands it to writeFields, so the keys read and written stay the same.
constexpr auto watchStateFields = [](auto& s, auto&& field) {
  field("last_scan", s.LastScan);
  field("last_notify", s.LastNotify);
};

// A missing or non-object watch.json leaves both times zero, which nothingToDo sees as a scan far
// more than six hours old, so the round does not end as idle.
watchState readWatchState() {
  watchState s;
  if (auto doc = stateReadDocument("watch.json"); doc && doc->isObject()) {
    watchStateFields(s, [&](std::string_view key, timestamp& t) { t = readTime(*doc, key); });
  }
  return s;
}

// argv[0] becomes the program and the rest its arguments; the outcome is ignored, so a failed
// notification still lets the round write watch.json.
void notify(std::string_view message) {
  std::vector<std::string> argv = platform::notificationCommand("Tarn", cleanNotice(message));
  command cmd;
  cmd.name = argv[0];
  cmd.args.assign(argv.begin() + 1, argv.end());
  cmd.timeout = kNotifyTimeout;
  (void)runCommand(cmd);
}

// Whether the round may go on under the lock `name`; when not, the log
// says why it is skipped. The lock stays held while `lock` lives.
bool roundMayGoOn(const errorOr<std::optional<unlockFn>>& lock, const std::string& name, const std::string& heldLine,
                  const watchLogger& log) {
  if (!lock.ok()) {
    log("cannot take " + name + ": " + lock.err().message() + ", skipped");
    return false;
  }
  // An ok result holding no unlock function means someone else holds the lock, which is logged as
  // a skip rather than an error.
  if (!*lock) {
    log(heldLine);
    return false;
  }
  return true;
}

}  // namespace

void writeJSON(jsonWriter& w, const watchState& s) { writeFields(w, s, watchStateFields); }

// addBytes holds the sum at the int64 maximum, so a huge reservation gives a target no free space
// meets rather than a negative one.
int64_t watchTarget(int64_t floor, int64_t reserved) { return addBytes(floor, reserved); }

bool nothingToDo(int64_t free, int64_t target, const timestamp& lastScan, const timestamp& now) {
  return free >= target && now.since(lastScan) < kRescanAfter;
}

freeingChoice chooseFreeing(int64_t reportFree, int64_t target) {
  // Under the target the picker is floorPick of the shortfall: a 70 GB target with 65 GB in the
  // report asks for 5 GB.
  if (reportFree < target) return {"over the floor", floorPick(subBytes(target, reportFree))};
  return {"leftover sweep", [](const Item& it) { return it.Auto && it.Kind == "leftover"; }};
}

roundTotals totalsOf(const std::vector<Result>& results) {
  roundTotals t;
  // steps counts every attempt, failed ones too, while estimated adds only the bytes of attempts
  // whose Err is empty.
  t.steps = static_cast<int64_t>(results.size());
  for (const Result& r : results) {
    if (r.Err.empty()) {
      t.estimated = addBytes(t.estimated, r.Bytes);
    } else {
      t.failed++;
    }
  }
  return t;
}

std::string reservedNote(int64_t reserved) {
  return reserved > 0 ? ", plus " + fmtGB(reserved) + " reserved by agents" : "";
}

std::string nothingToDoLine(int64_t free, int64_t floor, int64_t reserved) {
  return fmtGB(free) + " free, floor " + fmtGBTrim(floor) + reservedNote(reserved) + ": nothing to do";
}

std::string roundLine(std::string_view mode, int64_t before, int64_t after, const roundTotals& totals,
                      int64_t floor, int64_t reserved) {
  return std::string(mode) + ": " + fmtGB(before) + " free before, " + fmtGB(after) + " after, freed about " +
         fmtGB(totals.estimated) + " in " + plural(totals.steps, "step", "steps") + ", floor " + fmtGBTrim(floor) +
         reservedNote(reserved);
}

std::string roundNotice(int64_t after, int64_t target, int64_t floor, int64_t estimated, const timestamp& now,
                        watchState& state) {
  // Only this branch moves LastNotify, so a "Freed about" notice does not delay the next
  // over-the-floor one.
  if (after < target && now.since(state.LastNotify) > kNoticeEvery) {
    state.LastNotify = now;
    return fmtGB(after) + " free, over your " + fmtGBTrim(floor) +
           " floor. Tarn Room freed what it safely could. The rest needs you: run tarn plan.";
  }
  if (estimated >= kFreedNoticeBytes) {
    return "Freed about " + fmtGB(estimated) + " without touching any work. " + fmtGB(after) + " free now.";
  }
  return "";
}

std::string cleanNotice(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\\') continue;
    out.push_back(c == '"' ? '\'' : c);
  }
  return out;
}

void watchRound(const watchSources& from, const watchLogger& log) {
  // wait=false keeps a round from queueing behind another; the lock lives until watchRound
  // returns, covering the final write of watch.json.
  const auto watchLock = stateLock("watch.lock", /*wait=*/false);
  if (!roundMayGoOn(watchLock, "watch.lock", "another watch round is running, skipped", log)) return;

  const Config cfg = from.config.current();
  // Read only under watch.lock and written back at the end, so two watchers do not interleave
  // their read and write of watch.json.
  watchState state = readWatchState();
  const int64_t floor = floorBytes(cfg.FloorGB);
  // Reservations are read once and reused for the target, the log line and the ledger, so all
  // three agree within the round.
  const int64_t reserved = liveReservedBytes();
  const int64_t target = watchTarget(floor, reserved);
  const int64_t free = diskSpace(from.config.folders().home).free;
  if (nothingToDo(free, target, state.LastScan, timestamp::now())) {
    log(nothingToDoLine(free, floor, reserved));
    return;
  }

  // A free started by hand or from the dashboard would claim the same bytes.
  const auto freeLock = stateLockFree();
  // Taken only after the idle check, so a round that ends idle never touches free.lock.
  if (!roundMayGoOn(freeLock, "free.lock", "another tarn free is running, skipped", log)) return;

  const Report report = BuildReport(cfg, from.scan);
  // LastScan moves as soon as the report exists, before freeing, and reaches disk only with the
  // final stateWriteJSON.
  state.LastScan = timestamp::now();
  (void)stateWriteReport(report);

  // The choice uses the report's free bytes, not the diskSpace reading taken before the scan.
  const freeingChoice choice = chooseFreeing(report.Free, target);
  const std::vector<Result> results = Freeing(report, choice.pick, nullptr);
  // Free space is measured again after freeing; totals.estimated is the planned figure and can
  // differ from after minus before.
  const int64_t after = diskSpace(from.config.folders().home).free;
  const roundTotals totals = totalsOf(results);
  log(roundLine(choice.mode, report.Free, after, totals, floor, reserved));
  ledger({
      {"at", timestamp::now().formatSeconds()},
      {"estimated", totals.estimated},
      {"event", std::string("watch")},
      {"failed", totals.failed},
      {"floor", floor},
      {"free_after", after},
      {"free_before", report.Free},
      {"mode", choice.mode},
      {"reserved", reserved},
      {"steps", totals.steps},
  });

  // roundNotice moves LastNotify even when from.notify is off, so the hourly pacing holds whether
  // or not a notification is posted.
  const std::string notice = roundNotice(after, target, floor, totals.estimated, timestamp::now(), state);
  if (!notice.empty() && from.notify) notify(notice);
  (void)stateWriteJSON("watch.json", state);
}

}  // namespace tarn
