/*
 * Checks through a table of cases which text watchInterval takes and which it refuses. A word
 * counts only when the every flag is given without a value. With no flag, or no text at all, the
 * pause is five minutes. Text with no unit, not a duration, zero, negative, under 30 seconds or
 * too long for the clock gives nullopt. Exactly 30 seconds is taken.
 */
#include "cli/watch_cmd.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tarn {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// An empty value stands for a flag given without one, as the cases below use it.
flagSet flagsOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  flagSet f;
  for (const auto& [name, value] : pairs) f.set(name, value);
  return f;
}

TEST(WatchInterval, FlagValueThenFirstWordThenFiveMinutes) {
  struct {
    const char* name;
    flagSet flags;
    std::vector<std::string> words;
    std::optional<duration> interval;
  } cases[] = {
      {"no flag", {}, {}, minutes(5)},
      {"a word without the flag is not an interval", {}, {"10m"}, minutes(5)},
      {"flag value", flagsOf({{"every", "90s"}}), {}, seconds(90)},
      {"flag without value takes the first word", flagsOf({{"every", ""}}), {"10m", "x"}, minutes(10)},
      {"flag without value or word", flagsOf({{"every", ""}}), {}, minutes(5)},
      {"exactly 30 seconds", flagsOf({{"every", "30s"}}), {}, seconds(30)},
      {"fractions and units", flagsOf({{"every", "1.5h"}}), {}, minutes(90)},
      {"29 seconds", flagsOf({{"every", "29s"}}), {}, std::nullopt},
      {"no unit", flagsOf({{"every", "300"}}), {}, std::nullopt},
      {"not a duration", flagsOf({{"every", "abc"}}), {}, std::nullopt},
      {"zero", flagsOf({{"every", "0"}}), {}, std::nullopt},
      {"negative", flagsOf({{"every", "-5m"}}), {}, std::nullopt},
      {"too long for the clock", flagsOf({{"every", "99999999999h"}}), {}, std::nullopt},
      {"bad word", flagsOf({{"every", ""}}), {"29s"}, std::nullopt},
  };
  // The case name is printed on failure, so the failing row among the fourteen can be told apart.
  for (const auto& c : cases) EXPECT_EQ(watchInterval(c.flags, c.words), c.interval) << c.name;
}

}  // namespace
}  // namespace tarn
