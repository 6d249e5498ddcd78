/*
 * Checks accepted texts against their values, then texts that must be refused: words, hex,
 * surrounding spaces, overflow, a comma as decimal point and stray signs.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Numbers, ParseFloat) {
  const std::pair<const char*, double> good[] = {{"80", 80}, {"0.5", 0.5}, {"+2", 2}, {"-1", -1},
                                                 {"1e3", 1000}, {".5", 0.5}, {"5.", 5}};
  for (const auto& [text, want] : good) {
    auto v = parseFloat(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, want) << text;
  }
  for (const char* bad : {"", "abc", "NaN", "Inf", "inf", "0x10", " 5", "5 ", "1e999", "1,5", "+", "--1", "+-1"}) {
    EXPECT_FALSE(parseFloat(bad)) << bad;
  }
}

TEST(Numbers, ParseInt) {
  EXPECT_EQ(parseInt("42"), 42);
  EXPECT_EQ(parseInt("+7"), 7);
  // INT64_MIN parses, while its digits without the sign overflow and are refused below.
  EXPECT_EQ(parseInt("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "9223372036854775808", "1.5", "0x1", " 1", "1a"}) EXPECT_FALSE(parseInt(bad)) << bad;
}

}  // namespace
}  // namespace tarn
