/*
 * Converts between instants held as Unix seconds plus nanoseconds and RFC 3339 text, and between
 * nanosecond durations and their text forms. Every instant passes through fromUnixUTC, which
 * normalizes the nanoseconds into 0..999999999. fromUnix, now and local then attach the host's UTC
 * offset through localtime_r, while parse keeps the offset read from the text. Formatting shifts
 * the instant by its offset, splits it into fields with civilFromSeconds and writes them, and
 * parse goes back through daysFromCivil. formatDuration rounds to tenths before handing off to
 * durationString, and parseDuration sums unit-scaled terms in long double.
 */
#include "base/timestamp.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace tarn {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day ends the year. Tracing 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // Floor division, so negative years still fall into the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct civil {
  int64_t year;
  int month, day, hour, min, sec;
};

civil civilFromSeconds(int64_t s) {
  // Floors the day for negative seconds, so rem stays in 0..86399; for example, s=-1 gives days=-1
  // and rem=86399, which is 23:59:59 on 1969-12-31.
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rem = s - days * 86400;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Subtracts the leap days within the era so dividing by 365 gives the year of the era, including
  // on the last day of a 400-year era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February take the next year because the era year begins in March.
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rem / 3600);
  c.min = static_cast<int>(rem % 3600 / 60);
  c.sec = static_cast<int>(rem % 60);
  return c;
}

int32_t localOffsetAt(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // On failure the offset is 0, so the instant is shown as UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// Puts nanos into 0..999999999 and carries the rest into seconds; for example, (10, -1) becomes
// (9, 999999999).
void normalize(int64_t& seconds, int64_t& nanos) {
  seconds += nanos / 1000000000;
  nanos %= 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    seconds--;
  }
}

std::string formatWith(const timestamp& t, int fractionDigits) {
  const int64_t shifted = t.unixSeconds() + t.offsetSeconds();
  civil c = civilFromSeconds(shifted);
  // Years outside 0000..9999 do not fit four digits, so the zero time's text is written instead;
  // the zero time is year 1, so the nested call stays in range.
  if (c.year < 0 || c.year > 9999) return timestamp().format();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(c.year),
                        c.month, c.day, c.hour, c.min, c.sec);
  std::string out(buf, static_cast<size_t>(n));
  // Any positive fractionDigits writes all nine nanosecond digits with trailing zeros trimmed;
  // 120000000 gives ".12". Zero nanos writes no point at all.
  if (fractionDigits > 0 && t.nanos() != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09d", t.nanos());
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  int32_t off = t.offsetSeconds();
  // A zero offset is written as Z, so a parsed "+00:00" comes back as Z.
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    int32_t a = off < 0 ? -off : off;
    // Seconds within the offset are not written; -27000 gives "-07:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, a % 3600 / 60);
    out += buf;
  }
  return out;
}

// Reads exactly count decimal digits starting at pos. It fails when the field runs past the end or
// holds a non-digit, and value may be partly written when it fails.
bool digits(std::string_view text, size_t pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

timestamp timestamp::now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(ts.tv_sec, ts.tv_nsec);
}

timestamp timestamp::fromUnix(int64_t seconds, int64_t nanos) {
  timestamp t = fromUnixUTC(seconds, nanos);
  // Takes the offset that applied at this instant, so daylight saving follows the date and not the
  // current time.
  t.offset_ = localOffsetAt(t.seconds_);
  return t;
}

timestamp timestamp::fromUnixUTC(int64_t seconds, int64_t nanos) {
  normalize(seconds, nanos);
  timestamp t;
  t.seconds_ = seconds;
  t.nanos_ = static_cast<int32_t>(nanos);
  t.offset_ = 0;
  return t;
}

std::optional<timestamp> timestamp::fromLocal(int year, int month, int day, int hour, int min, int sec) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // -1 lets mktime decide whether daylight saving applies. mktime also normalizes out-of-range
  // fields, so day 32 rolls into the next month instead of failing.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // mktime returns -1 both on failure and for the second before the epoch; the fields it writes
  // back let that one case, 1969-12-31 in local time, through.
  if (t == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
    return std::nullopt;
  }
  return fromUnix(t, 0);
}

std::optional<timestamp> timestamp::parse(std::string_view text) {
  int year, month, day, hour, min, sec;
  // digits checks its own bounds first; after that, size ≥ 20 makes indices 0..18 readable and
  // requires something after the seconds.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, min) || text[16] != ':' ||
      !digits(text, 17, 2, sec)) {
    return std::nullopt;
  }
  // Second 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || min > 59 || sec > 59) return std::nullopt;
  static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows February 29, and this check removes it in non-leap years; 2023-02-29 fails,
  // while 2000-02-29 passes because 2000 is divisible by 400.
  if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  // Fraction digits after the ninth are read, but scale has reached 0, so they add nothing.
  if (pos < text.size() && text[pos] == '.') {
    pos++;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 0) nanos += (text[pos] - '0') * scale;
      scale /= 10;
      pos++;
    }
    // A point with no digits, as in "28.Z", is rejected.
    if (pos == start) return std::nullopt;
  }
  int32_t offset = 0;
  // A suffix is required: Z, z or ±hh:mm; anything else, including the end of the text, gives
  // nullopt.
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    pos++;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // pos+3 < size makes text[pos+3] readable, and digits bounds-checks the minutes.
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Subtracts the offset to reach UTC; 10:00:00 at -07:30 (-27000) becomes 17:30:00Z.
  int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + min * 60 + sec - offset;
  timestamp t = fromUnixUTC(secs, nanos);
  // fromUnixUTC sets the offset to 0, so the text's offset is put back afterwards.
  t.offset_ = offset;
  return t;
}

timestamp timestamp::utc() const {
  // Only the offset changes; the operators compare the instant alone, so the result compares equal
  // to *this.
  timestamp t = *this;
  t.offset_ = 0;
  return t;
}

timestamp timestamp::local() const {
  timestamp t = *this;
  t.offset_ = localOffsetAt(seconds_);
  return t;
}

timestamp timestamp::add(duration d) const {
  int64_t ns = d.count();
  // Both parts carry the sign of d, so nanos can fall below 0 or reach 1e9 before normalize fixes
  // it; the offset is kept from *this.
  int64_t secs = seconds_ + ns / 1000000000;
  int64_t nanos = nanos_ + ns % 1000000000;
  normalize(secs, nanos);
  timestamp t = *this;
  t.seconds_ = secs;
  t.nanos_ = static_cast<int32_t>(nanos);
  return t;
}

duration timestamp::since(const timestamp& earlier) const {
  // Saturates at the limits of the count: the zero time is ~2000 years
  // before now, more than an int64 of nanoseconds can span.
  const __int128 ns = (static_cast<__int128>(seconds_) - earlier.seconds_) * 1000000000 +
                      (nanos_ - earlier.nanos_);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (ns > kMax) return duration(kMax);
  if (ns < kMin) return duration(kMin);
  return duration(static_cast<int64_t>(ns));
}

std::string timestamp::format() const { return formatWith(*this, 9); }

// Zero digits drops the fraction without rounding: 999999999 ns still writes :20.
std::string timestamp::formatSeconds() const { return formatWith(*this, 0); }

// Below a second one unit with a fraction ("1.5ms", "250µs", "7ns");
// from a second on hours, minutes and seconds ("1h2m3.5s", "4m0s"), trailing
// zeros of the fraction dropped; "0s" for zero.
std::string durationString(duration d) {
  const int64_t v = d.count();
  if (v == 0) return "0s";
  const bool neg = v < 0;
  // Negates in unsigned arithmetic, so the magnitude of the int64 minimum still fits.
  uint64_t u = neg ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Takes prec digits from the right, skipping zeros until the first nonzero one; value=1500 with
  // prec=3 gives ".5", and 1 is left for "1.5".
  auto fraction = [](uint64_t value, int prec, std::string& out) {
    // Writes value / 10^prec with trailing zeros (and a bare point) dropped.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; i++) {
      int digit = static_cast<int>(value % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      value /= 10;
    }
    if (print) digits.insert(digits.begin(), '.');
    out = std::to_string(value) + digits;
  };
  std::string out;
  // Below a second the value stays in nanoseconds: under 1000 it is written whole, µs uses 3
  // fraction digits and ms uses 6.
  if (u < 1000000000) {
    int prec;
    const char* unit;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    fraction(u, prec, out);
    return (neg ? "-" : "") + out + unit;
  }
  // The seconds field is the remainder below a minute. For 3723.4 s: the remainder 3.4e9 gives
  // "3.4s", minutes=62 gives "2m" and hours=1 gives "1h2m3.4s".
  fraction(u % 60000000000ULL, 9, out);
  std::string text = out + "s";
  uint64_t minutes = u / 60000000000ULL;
  // Seconds are always written, so 240 s gives "4m0s".
  if (minutes > 0) {
    uint64_t hours = minutes / 60;
    text = std::to_string(minutes % 60) + "m" + text;
    if (hours > 0) text = std::to_string(hours) + "h" + text;
  }
  return (neg ? "-" : "") + text;
}

std::string formatDuration(duration d) {
  // Round to a tenth of a second, halves away from zero, as users read it.
  constexpr int64_t kTenth = 100000000;
  int64_t v = d.count();
  // C++ % truncates toward zero, which is why r carries v's sign.
  const int64_t r = v % kTenth;  // same sign as v
  // -1350 ms: r=-50000000 and r+r=-kTenth, so v becomes -1400 ms. At +49 ms, 2r is below kTenth
  // and v drops to 0; at +50 ms it rounds up to 100 ms.
  if (r + r <= -kTenth) {
    v = v - r - kTenth;
  } else if (r + r >= kTenth) {
    v = v - r + kTenth;
  } else {
    v -= r;
  }
  return durationString(duration(v));
}

errorOr<duration> parseDuration(std::string_view text) {
  // Built once, for all the generic failures below.
  const std::string quoted = "time: invalid duration \"" + std::string(text) + "\"";
  std::string_view rest = text;
  bool neg = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    neg = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // A bare "0" (also "-0" or "+0") needs no unit.
  if (rest == "0") return duration(0);
  // Rejects "" and a lone sign.
  if (rest.empty()) return error(quoted);
  long double total = 0;
  while (!rest.empty()) {
    // Each term must start with a digit or a point.
    if (!(rest[0] == '.' || (rest[0] >= '0' && rest[0] <= '9'))) return error(quoted);
    long double value = 0;
    bool any = false;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      value = value * 10 + (rest[0] - '0');
      rest.remove_prefix(1);
      any = true;
    }
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      long double scale = 0.1L;
      while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        value += (rest[0] - '0') * scale;
        scale /= 10;
        rest.remove_prefix(1);
        any = true;
      }
    }
    // A term needs a digit on at least one side of the point: ".5s" passes and ".s" fails.
    if (!any) return error(quoted);
    size_t u = 0;
    while (u < rest.size() && rest[u] != '.' && !(rest[u] >= '0' && rest[u] <= '9')) u++;
    std::string_view unit = rest.substr(0, u);
    rest.remove_prefix(u);
    long double scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      scale = 1e3L;
    } else if (unit == "ms") {
      scale = 1e6L;
    } else if (unit == "s") {
      scale = 1e9L;
    } else if (unit == "m") {
      scale = 60e9L;
    } else if (unit == "h") {
      scale = 3600e9L;
    } else if (unit.empty()) {
      return error("time: missing unit in duration \"" + std::string(text) + "\"");
    } else {
      return error("time: unknown unit \"" + std::string(unit) + "\" in duration \"" +
                   std::string(text) + "\"");
    }
    total += value * scale;
    // Checked after each term; "9999999999h" is about 3.6e22 ns and fails here.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return error(quoted);
  }
  // The conversion truncates toward zero, and the sign is applied afterwards.
  int64_t ns = static_cast<int64_t>(total);
  return duration(neg ? -ns : ns);
}

}  // namespace tarn
