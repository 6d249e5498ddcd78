/*
 * Parses timestamps of the form YYYY-MM-DDTHH:MM:SS, with an optional fraction, followed by Z or
 * ±HH:MM, into a UTC QDateTime. Every part is checked strictly, and the day count is computed
 * here, so no locale or time zone is consulted. Missing text, a year starting with 0001, and any
 * malformed or trailing text all give none.
 */
#include "model/engine_date.h"

#include <cstdint>
#include <string_view>

namespace tarn::room {

namespace {

// Reads `count` ASCII digits at `pos`, moving past them.
bool digits(std::string_view text, size_t& pos, size_t count, int64_t& out) {
  // On failure pos stays where it was, though out may hold a partial value.
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// b is an optional second accepted character, for case variants; '\0' means there is none.
bool expect(std::string_view text, size_t& pos, char a, char b = '\0') {
  if (pos >= text.size() || (text[pos] != a && (b == '\0' || text[pos] != b))) return false;
  ++pos;
  return true;
}

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t daysInMonth(int64_t year, int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counting Jan and Feb as the end of the previous year puts the leap day last. An era is 400
  // years, or 146097 days. Example for 1970-01-01: year becomes 1969, era = 4, yearOfEra = 369,
  // dayOfYear = 306, dayOfEra = 135080, and 584388 + 135080 − 719468 = 0.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<QDateTime> parseEngineDate(const std::optional<QString>& text) {
  if (!text || text->startsWith(QLatin1String("0001-"))) return std::nullopt;
  QByteArray bytes = text->toUtf8();
  std::string_view s(bytes.constData(), static_cast<size_t>(bytes.size()));
  size_t pos = 0;
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, day) || !expect(s, pos, 'T', 't') ||
      !digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  // Month is checked before daysInMonth() indexes with it. A second of 60 is rejected.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int64_t millis = 0;
  // From 1 to 9 fraction digits are accepted, and the first three are kept as milliseconds: ".5"
  // gives 500 and ".123456" gives 123.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - first < 3) millis = millis * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t count = pos - first;
    if (count == 0 || count > 9) return std::nullopt;
    for (size_t i = count; i < 3; ++i) millis *= 10;
  }
  int64_t offset = 0;
  if (expect(s, pos, 'Z', 'z')) {
    offset = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t offsetHours, offsetMinutes;
    if (!digits(s, pos, 2, offsetHours) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 12:00+02:00 becomes 10:00 UTC.
    offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + millis, Qt::UTC);
}

}  // namespace tarn::room
