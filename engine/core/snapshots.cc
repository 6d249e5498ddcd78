#include "core/snapshots.h"

#include <chrono>

#include "base/term.h"
#include "base/utf8.h"
#include "core/run.h"
#include "core/scanner.h"

namespace tarn {

namespace {

constexpr std::string_view kPrefix = "com.apple.TimeMachine.";
constexpr std::string_view kLocalSuffix = ".local";

const char* const kWhy =
    "They keep deleted files on disk until they expire, usually within a day, so space freed now "
    "may not show until then. Removing them does not touch the backups on your Time Machine drive.";

bool readDigits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYY-MM-DD-HHMMSS" in local time; the zero time for anything else.
timestamp snapshotTime(std::string_view date) {
  int year, month, day, hour, min, sec;
  if (date.size() != 17 || date[4] != '-' || date[7] != '-' || date[10] != '-' ||
      !readDigits(date, 0, 4, year) || !readDigits(date, 5, 2, month) ||
      !readDigits(date, 8, 2, day) || !readDigits(date, 11, 2, hour) ||
      !readDigits(date, 13, 2, min) || !readDigits(date, 15, 2, sec)) {
    return timestamp();
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] ||
      (month == 2 && day == 29 && !leapYear(year)) || hour > 23 || min > 59 || sec > 59) {
    return timestamp();
  }
  return timestamp::fromLocal(year, month, day, hour, min, sec).value_or(timestamp());
}

std::string snapshotCount(size_t n) {
  return plural(static_cast<int64_t>(n), "Time Machine local snapshot", "Time Machine local snapshots");
}

// Thinning needs an admin on most Macs, and standard input is the null
// device, so tmutil can never ask for a password: on failure the user is
// told what to run instead.
error thinLocalSnapshots() {
  commandOutput res = runEnv(std::chrono::seconds(120), {}, "tmutil",
                             {"thinlocalsnapshots", "/", "999999999999", "4"});
  if (!res.err) return error();
  return error("tmutil needs an admin here: run sudo tmutil thinlocalsnapshots / 999999999999 4 (" +
               std::string(trimSpace(res.out)) + ")");
}

}  // namespace

std::vector<Snapshot> readSnapshotListing(std::string_view text) {
  std::vector<Snapshot> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimSpace(text.substr(at, end - at));
    at = end + 1;
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view date = line.substr(kPrefix.size());
    if (date.size() >= kLocalSuffix.size() && date.substr(date.size() - kLocalSuffix.size()) == kLocalSuffix) {
      date.remove_suffix(kLocalSuffix.size());
    }
    out.push_back({std::string(line), snapshotTime(date)});
  }
  return out;
}

std::vector<Snapshot> localSnapshots() {
  commandOutput res = run(std::chrono::seconds(10), "", "tmutil", {"listlocalsnapshots", "/"});
  if (res.err) return {};
  return readSnapshotListing(res.out);
}

void scanner::snapshots() {
  std::vector<Snapshot> list = localSnapshots();
  if (list.empty()) return;
  const size_t count = list.size();
  withReport([&list](Report& r) { r.Snapshots = std::move(list); });
  Item it;
  it.ID = "snapshots";
  it.Title = snapshotCount(count);
  it.Why = kWhy;
  it.Kind = std::string(kinds::yours);
  it.Owner = "timemachine";
  it.Cmd = "tmutil thinlocalsnapshots / (may ask for your password)";
  it.action = thinLocalSnapshots;
  item(std::move(it));
}

std::string snapshotNote(const Report& r, int64_t planned, int64_t gained) {
  if (r.Snapshots.empty() || planned <= 0 || gained >= planned / 2) return "";
  const int64_t held = planned - (gained > 0 ? gained : 0);
  return fmtGB(held) + " of what Tarn Room freed is held by " + snapshotCount(r.Snapshots.size()) +
         " and comes back when they expire, usually within a day. tarn free --only snapshots releases it now.";
}

}  // namespace tarn
