/*
 * Reads the snapshot names that tmutil prints for the startup volume and turns the date each name
 * carries into a local timestamp, as a list that can be written to and read from JSON.
 * readSnapshotListing splits the text into lines and keeps those with the fixed prefix.
 * snapshotTime checks the date's shape, then its calendar ranges, before it builds the time, and
 * gives the zero time at each step that fails.
 */
#include "runtime/local_snapshots.h"

#include <chrono>

#include "base/json_fields.h"
#include "base/utf8.h"
#include "runtime/run.h"

namespace tarn {

namespace {

constexpr std::string_view kPrefix = "com.apple.TimeMachine.";
constexpr std::string_view kLocalSuffix = ".local";

// Reads exactly `count` decimal digits from `at`: "2024" gives 2024. The caller has checked the
// length first, so no index runs past the text.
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
  // 17 bytes: four for the year, dashes at 4, 7 and 10, then two digits each for month, day, hour,
  // minute and second.
  if (date.size() != 17 || date[4] != '-' || date[7] != '-' || date[10] != '-' ||
      !readDigits(date, 0, 4, year) || !readDigits(date, 5, 2, month) ||
      !readDigits(date, 8, 2, day) || !readDigits(date, 11, 2, hour) ||
      !readDigits(date, 13, 2, min) || !readDigits(date, 15, 2, sec)) {
    return timestamp();
  }
  // February allows 29 here; the leap check below then rejects 2023-02-29 (zero time) but accepts
  // 2024-02-29.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] ||
      (month == 2 && day == 29 && !leapYear(year)) || hour > 23 || min > 59 || sec > 59) {
    return timestamp();
  }
  return timestamp::fromLocal(year, month, day, hour, min, sec).value_or(timestamp());
}

}  // namespace

constexpr auto snapshotFields = [](auto& r, auto&& field) {
  field("name", r.Name);
  field("at", r.At);
};
void writeJSON(jsonWriter& w, const Snapshot& v) { writeFields(w, v, snapshotFields); }
bool readValue(const jsonValue& v, Snapshot& o) { return readFields(v, o, snapshotFields); }

std::vector<Snapshot> readSnapshotListing(std::string_view text) {
  std::vector<Snapshot> out;
  size_t at = 0;
  // `<=` lets a last line without a newline be read; a text ending in a newline, or an empty text,
  // yields one empty line more, which the prefix check skips.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimSpace(text.substr(at, end - at));
    at = end + 1;
    // The name kept is the whole trimmed line, ".local" included; only the date part loses the
    // suffix.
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

}  // namespace tarn
