/*
 * Checks fmtGB and fmtWholeGB against one table, under the C locale and under a locale with a
 * comma decimal point, so any locale leaking into the digits shows up. The fixture saves the
 * process-wide locale before each run and restores it afterwards.
 */
#include "model/sizes.h"

#include <clocale>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// scripts/setup generates this locale; its decimal point is a comma.
constexpr char kCommaLocale[] = "de_DE.UTF-8";

struct SizeCase {
  int64_t bytes;
  const char* gb;
  const char* wholeGb;
};

constexpr SizeCase kSizes[] = {
    {0, "0 GB", "0 GB"},
    {-1, "0 GB", "-0.0 GB"},
    {-5'000'000'000, "0 GB", "-5 GB"},
    {1, "<1 MB", "0.0 GB"},
    {999'999, "<1 MB", "0.0 GB"},
    {1'000'000, "1 MB", "0.0 GB"},
    {250'000'000, "250 MB", "0.2 GB"},
    {999'600'000, "1000 MB", "1.0 GB"},
    {1'000'000'000, "1.0 GB", "1 GB"},
    {1'500'000'000, "1.5 GB", "1.5 GB"},
    {59'600'000'000, "59.6 GB", "59.6 GB"},
    {60'000'000'000, "60.0 GB", "60 GB"},
    {60'040'000'000, "60.0 GB", "60.0 GB"},
    {60'500'000'000, "60.5 GB", "60.5 GB"},
    {123'456'789'012, "123.5 GB", "123.5 GB"},
    {1'234'000'000'000, "1234.0 GB", "1234 GB"},
    {INT64_MAX, "9223372036.9 GB", "9223372036.9 GB"},
};

class SizesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { saved_ = std::setlocale(LC_ALL, nullptr); }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_P(SizesTest, FormatsWithADotWhateverTheLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
      << GetParam() << " is missing: scripts/setup generates it";
  // If printf still writes a dot here, the comma locale did not take effect, and the dot checks
  // below would prove nothing.
  if (std::string(GetParam()) == kCommaLocale) {
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is not in force";
  }
  for (const SizeCase& c : kSizes) {
    EXPECT_EQ(fmtGB(c.bytes).toStdString(), c.gb) << c.bytes;
    EXPECT_EQ(fmtWholeGB(c.bytes).toStdString(), c.wholeGb) << c.bytes;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, SizesTest, ::testing::Values("C", kCommaLocale));

}  // namespace
}  // namespace tarn::room
