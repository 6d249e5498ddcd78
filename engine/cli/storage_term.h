#pragma once

// The storage commands' shared frame: option values with units, the page
// header and note, the live progress display, and the commands themselves.
// Everything here runs on the process's main thread. Pages are written to
// the `out` stream given, refusals to `err`; each command returns its exit
// status.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "base/timestamp.h"
#include "cli/live_display.h"
#include "runtime/config.h"
#include "runtime/run_context.h"
#include "storage/records.h"
#include "storage/storage_options.h"

namespace tarn {

// 1234567 -> "1,234,567".
std::string groupDigits(int64_t n);

// A size in decimal units (TB, GB, MB, KB, T, G, M, K, B; a bare number is
// megabytes), as a positive byte count that fits 64 bits. The error text is
// "\"<text>\" isn't a size like 500MB or 2GB".
errorOr<int64_t> parseSize(std::string_view text);

// An age: a number with mo, d, w or y (a bare number is days), or duration
// text such as 36h; a positive count of nanoseconds that fits 64 bits. The
// error text is "\"<text>\" isn't an age like 180d, 6w or 1y".
errorOr<duration> parseAge(std::string_view text);

// A refused option: flushes `out`, writes "tarn: " and the message to `err`
// and returns the exit status 2, for the command to return.
int refuseOption(std::FILE* out, std::FILE* err, std::string_view message);

// The blank line, the title row with how long the scan took (or that it
// stopped early), and another blank line; then the steps that failed.
void storageHeader(std::FILE* out, std::string_view title, const Storage& st);

// The Full Disk Access note, when access is missing.
void storageNotes(std::FILE* out, const Storage& st);

// The time that stands for a large file's last use: LastUsed when set,
// else Modified (either may be the zero time).
timestamp lastTouched(const LargeFile& f);

// What the live display shows for one storage progress.
liveFrame storageFrame(const StorageProgress& p);

// Runs the storage scan with `opts`, with the live display on standard error when that
// is a terminal, and returns once the display has wiped itself.
Storage liveStorageScan(const Config& cfg, const storageOptions& opts);

// `tarn large`: the large files, largest first; 0 after output, 2 after a
// refused option (before any scan).
int cmdLarge(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err);

// `tarn disk`: free space against the floor, the categories and what can
// be cleared; with --json the whole Storage record.
int cmdDisk(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err);
// The disk page for a finished scan and the floor in bytes; paths under
// `home` (the storage home) are shown with "~".
void printDiskPage(std::FILE* out, const Storage& st, int64_t floor, const std::string& home);

// `tarn system`: what macOS counts as System Data; with --json the
// SystemData record alone.
int cmdSystem(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err);
void printSystemPage(std::FILE* out, const Storage& st, const std::string& home);

// `tarn apps`: the apps the user can remove, biggest first with their
// support files, and what deleted apps left behind; --unused AGE keeps the
// apps not opened for that long. 2 after a refused age (before any scan).
int cmdApps(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err);

// The apps the page and the JSON list: no system apps, and with an age
// above zero none running or opened less than `age` before `now`; sorted
// by bytes with support files, largest first, ties in scan order.
struct appSelection {
  std::vector<App> listed;
  int64_t systemApps = 0;  // left out for coming with macOS
};
appSelection selectApps(const std::vector<App>& apps, duration age, const timestamp& now);
// The apps page; `ageText` is the --unused value as typed, empty without.
void printAppsPage(std::FILE* out, const Storage& st, const appSelection& sel, std::string_view ageText,
                   const std::string& home);

}  // namespace tarn
