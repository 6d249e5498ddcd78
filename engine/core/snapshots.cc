/*
 * Turns the machine's Time Machine local snapshots into report data and one plan item that thins
 * them, and builds the note shown after freeing when snapshots seem to hold back freed space. The
 * scan step moves the snapshot list into the report and offers an item whose action runs tmutil.
 * snapshotNote later reads that same list from the report, so an empty list means neither the item
 * nor the note appears.
 */
#include "core/snapshots.h"

#include <chrono>

#include "base/term.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "core/scanner.h"

namespace tarn {

namespace {

// Shown as the item's reason; the scan test compares the encoded item word for word, so any change
// here must be made there too.
const char* const kWhy =
    "They keep deleted files on disk until they expire, usually within a day, so space freed now "
    "may not show until then. Removing them does not touch the backups on your Time Machine drive.";

std::string snapshotCount(size_t n) {
  // plural picks the singular form only for a count of 1, giving "1 Time Machine local snapshot"
  // but "2 Time Machine local snapshots".
  return plural(static_cast<int64_t>(n), "Time Machine local snapshot", "Time Machine local snapshots");
}

// Thinning needs an admin on most Macs, and standard input is the null
// device, so tmutil can never ask for a password: on failure the user is
// told what to run instead.
error thinLocalSnapshots() {
  commandOutput res = runEnv(std::chrono::seconds(120), {}, "tmutil",
                             {"thinlocalsnapshots", "/", "999999999999", "4"});
  // An empty error means tmutil exited 0; any failure or timeout falls through to the message
  // below.
  if (!res.err) return error();
  // Only the ends of tmutil's output are trimmed, so inner spacing and line breaks between its
  // stdout and stderr stay as they were.
  return error("tmutil needs an admin here: run sudo tmutil thinlocalsnapshots / 999999999999 4 (" +
               std::string(trimSpace(res.out)) + ")");
}

}  // namespace

void scanner::snapshots() {
  std::vector<Snapshot> list = localSnapshots();
  if (list.empty()) return;
  // The count is read here because the list is empty once it has been moved into the report.
  const size_t count = list.size();
  withReport([&list](Report& r) { r.Snapshots = std::move(list); });
  Item it;
  it.ID = "snapshots";
  it.Title = snapshotCount(count);
  it.Why = kWhy;
  it.Kind = std::string(kinds::yours);
  it.Owner = "timemachine";
  it.Cmd = "tmutil thinlocalsnapshots / (may ask for your password)";
  // Bytes is left at its default and Auto is not set, so the item encodes with bytes 0 and auto
  // false and is never freed without being chosen.
  it.action = thinLocalSnapshots;
  item(std::move(it));
}

std::string snapshotNote(const Report& r, int64_t planned, int64_t gained) {
  // Integer halving decides the cut-off: planned 10 GB and gained 5 GB gives 5 >= 5, so no note;
  // gained 4 GB does get one.
  if (r.Snapshots.empty() || planned <= 0 || gained >= planned / 2) return "";
  // A negative gain counts as none, so held never exceeds planned: planned 10 GB with gained -1 GB
  // gives 10 GB held.
  const int64_t held = planned - (gained > 0 ? gained : 0);
  return fmtGB(held) + " of what Tarn Room freed is held by " + snapshotCount(r.Snapshots.size()) +
         " and comes back when they expire, usually within a day. tarn free --only snapshots releases it now.";
}

}  // namespace tarn
