#pragma once

// Wall-clock instants and durations with the text forms our files and
// screens use. std::chrono::system_clock cannot hold the zero time (year 1),
// which our records use for "no date", so instants get a type of their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarn {

using duration = std::chrono::nanoseconds;

// An instant (seconds and nanoseconds since the Unix epoch) plus the UTC
// offset it is shown in. Comparisons look at the instant only.
class timestamp {
 public:
  timestamp() = default;  // the zero time: 0001-01-01T00:00:00Z

  static timestamp now();  // in the local offset
  // An instant shown in the local offset that applied at that instant.
  static timestamp fromUnix(int64_t seconds, int64_t nanos = 0);
  static timestamp fromUnixUTC(int64_t seconds, int64_t nanos = 0);
  // Local date and time (mktime rules, daylight saving guessed); nullopt
  // when the fields do not make a time.
  static std::optional<timestamp> fromLocal(int year, int month, int day, int hour, int min, int sec);
  // RFC 3339 with optional fraction; keeps the text's offset.
  static std::optional<timestamp> parse(std::string_view text);

  bool isZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  int64_t unixSeconds() const { return seconds_; }
  int32_t nanos() const { return nanos_; }
  int32_t offsetSeconds() const { return offset_; }

  timestamp utc() const;
  timestamp local() const;
  timestamp add(duration d) const;
  duration since(const timestamp& earlier) const;  // *this - earlier, saturating

  // RFC 3339 with up to nine fraction digits, trailing zeros dropped.
  // Years outside 0000-9999 cannot be written and come out as the zero time.
  std::string format() const;
  // RFC 3339 in whole seconds (fraction truncated), as the ledger writes.
  std::string formatSeconds() const;

  friend bool operator==(const timestamp& a, const timestamp& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend bool operator<(const timestamp& a, const timestamp& b) {
    return a.seconds_ != b.seconds_ ? a.seconds_ < b.seconds_ : a.nanos_ < b.nanos_;
  }
  friend bool operator>(const timestamp& a, const timestamp& b) { return b < a; }
  friend bool operator<=(const timestamp& a, const timestamp& b) { return !(b < a); }
  friend bool operator>=(const timestamp& a, const timestamp& b) { return !(a < b); }

  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// Duration text as the user sees it: "0s", "800ms", "1.3s", "4m0s",
// "1h2m3.4s" (the value is first rounded to a tenth of a second, halves
// away from zero).
std::string formatDuration(duration d);
// The exact text of a duration with no rounding: "1.234567ms", "1h0m0s".
std::string durationString(duration d);
// Reads duration text such as "5m", "90s", "1h30m", "1.5h", "-2m", "0"
// (units ns, us, µs, μs, ms, s, m, h).
errorOr<duration> parseDuration(std::string_view text);

}  // namespace tarn
