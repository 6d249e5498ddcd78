/*
 * Tests the storage commands' shared helpers one at a time: the page header with and without
 * failed steps, digit grouping, the strict size and age parsers, the choice of a large file's
 * last-use time, and the live frame for each phase of a scan. Colour is switched off before output
 * is compared, so the expected strings hold no escape codes. Each test builds its own inputs and
 * none runs a scan.
 */
#include "cli/storage_term.h"

#include <gtest/gtest.h>

#include "base/term.h"
#include "storage/storage.h"

namespace tarn {
namespace {

TEST(StorageTerm, HeaderNamesFailedSteps) {
  setColorOn(false);
  Storage st;
  st.Took = "2.0s";
  // Captures standard output afresh on each call, so the same Storage can be printed before and
  // after its Failed list is filled.
  auto header = [&st] {
    ::testing::internal::CaptureStdout();
    storageHeader(stdout, "tarn disk", st);
    return ::testing::internal::GetCapturedStdout();
  };
  const std::string plain = header();
  // With no failed steps, the header carries no "!" marker at all.
  EXPECT_EQ(plain.find('!'), std::string::npos);
  // One failed step: the expected text is the plain header unchanged, then the warning line, the
  // step's error text and a blank line.
  st.Failed = {{"Applications", "/Applications/A.app: bad"}};
  // Wrapped at the screen's width.
  EXPECT_EQ(header(), plain +
                          "  ! Applications failed, so what it holds may be missing:\n"
                          "  /Applications/A.app: bad\n\n");
}

TEST(StorageTerm, GroupDigits) {
  EXPECT_EQ(groupDigits(7), "7");
  EXPECT_EQ(groupDigits(999), "999");
  EXPECT_EQ(groupDigits(1000), "1,000");
  EXPECT_EQ(groupDigits(1204311), "1,204,311");
  EXPECT_EQ(groupDigits(1234567), "1,234,567");
}

// Sizes are decimal, case-insensitive and trimmed: "250" is 250,000,000 bytes and "1e3KB" is
// 1,000,000. "9000000TB" (9×10^18) still fits in 64 bits, but "10000000TB" and "1e7TB" (10^19) do
// not. Binary units, zero, negatives, a tenth of a byte, grouping commas and two numbers are all
// refused.
TEST(StorageTerm, SizesAreDecimalAndStrict) {
  const std::pair<const char*, int64_t> good[] = {
      {"500MB", 500000000},  {"2gb", 2000000000},  {" 1.5 G ", 1500000000}, {"250", 250000000},
      {"1.5", 1500000},      {"0.5k", 500},        {"10B", 10},            {"1e3KB", 1000000},
      {"+3", 3000000},       {"1TB", 1000000000000}, {".5GB", 500000000},  {"5.", 5000000},
      {"9000000TB", 9000000000000000000},
  };
  for (const auto& [text, want] : good) {
    auto got = parseSize(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  const char* bad[] = {"", "0", "-5GB", "5GiB", "abc", "0x10", "inf", "nan", "1e7TB",
                       "10000000TB", "0.1B", "1e-400", "1,000", "5 5"};
  for (const char* text : bad) {
    auto got = parseSize(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.err().message(), quote(text) + " isn't a size like 500MB or 2GB");
  }
  // The empty input spelled out without quote(): the message still opens with a pair of quote
  // marks.
  EXPECT_EQ(parseSize("").err().message(), "\"\" isn't a size like 500MB or 2GB");
}

// A month counts as 30 days and a year as 365, so "2y" is 730 days and "1.5w" is 252 hours. A bare
// "m" is minutes, not months. A space before the unit is refused, as is anything that overflows:
// 1000 years is about 3.2×10^19 ns, past the 64-bit limit.
TEST(StorageTerm, AgesAreDaysByDefaultAndNeverWrap) {
  using std::chrono::hours;
  const std::pair<const char*, duration> good[] = {
      {"180d", hours(24 * 180)},  {"6mo", hours(24 * 180)}, {"1mo", hours(24 * 30)},
      {"2y", hours(24 * 730)},    {"1.5w", hours(252)},     {"90", hours(24 * 90)},
      {"36h", hours(36)},         {"5m", std::chrono::minutes(5)},
      {"500ms", std::chrono::milliseconds(500)},            {" 7D ", hours(24 * 7)},
      {"1h30m", std::chrono::minutes(90)},
  };
  for (const auto& [text, want] : good) {
    auto got = parseAge(text);
    ASSERT_TRUE(got.ok()) << text;
    // Counts are compared, so the expected duration's type need not match the parsed one.
    EXPECT_EQ(got->count(), want.count()) << text;
  }
  const char* bad[] = {"", "0d", "-5d", "180 d", "1000y", "999999999999d", "1e300",
                       "soon", "0", "-1h", "inf"};
  for (const char* text : bad) {
    auto got = parseAge(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.err().message(), quote(text) + " isn't an age like 180d, 6w or 1y");
  }
}

// A default LargeFile gives the zero time. Modified is used while LastUsed is unset, and LastUsed
// wins once it is set.
TEST(StorageTerm, LastTouchedPrefersSpotlight) {
  LargeFile f;
  EXPECT_TRUE(lastTouched(f).isZero());
  f.Modified = timestamp::fromUnix(1000);
  EXPECT_EQ(lastTouched(f), f.Modified);
  f.LastUsed = timestamp::fromUnix(2000);
  EXPECT_EQ(lastTouched(f), f.LastUsed);
}

TEST(StorageTerm, FrameOfEachPhase) {
  setColorOn(false);
  StorageProgress p;
  EXPECT_EQ(storageFrame(p).steps, 0);  // nothing delivered yet: not drawn
  p.Steps = {"Disk", "Spotlight", "Your home folder", "Applications", "System Data", "Leftovers"};
  liveFrame f = storageFrame(p);
  EXPECT_EQ(f.phrase, "Measuring the disk");
  EXPECT_EQ(f.counter, "0 of 6");

  p.Done = {"Disk", "Spotlight"};
  p.Files = 1204311;
  p.Bytes = 212700000000;
  p.Current = "src/app/node_modules";
  f = storageFrame(p);
  // The phrase names the first unfinished step, "Your home folder" after Disk and Spotlight,
  // followed by two spaces and the current folder. The counter groups the file count and shows the
  // bytes in decimal GB to one decimal place.
  EXPECT_EQ(f.phrase, "Measuring your home folder  src/app/node_modules");
  EXPECT_EQ(f.counter, "2 of 6  ·  1,204,311 files  ·  212.7 GB");
  EXPECT_EQ(f.done, 2);

  p.Done = {"Disk", "Spotlight", "Your home folder", "Applications"};
  p.Current.clear();
  EXPECT_EQ(storageFrame(p).phrase, "Measuring System Data");
  p.Done.push_back("System Data");
  EXPECT_EQ(storageFrame(p).phrase, "Measuring what deleted apps left");
  p.Done.push_back("Leftovers");
  f = storageFrame(p);
  // Once every step is done, the phrase falls back to the last-details wording, while the counter
  // still reads 6 of 6.
  EXPECT_EQ(f.phrase, "Measuring the last details");
  EXPECT_EQ(f.counter, "6 of 6  ·  1,204,311 files  ·  212.7 GB");

  // The folder is cut to fit line 1: 68 columns less the phrase.
  p.Done = {"Disk"};
  p.Current = std::string(100, 'a');
  f = storageFrame(p);
  const std::string phrase = "Measuring the large files Spotlight knows";
  // 68 − 41 leaves 27 columns for the folder: 26 letters plus the one-column ellipsis. With the
  // two-space gap, the whole phrase is 70 columns wide.
  EXPECT_EQ(f.phrase, phrase + "  " + std::string(67 - 41, 'a') + "…");
  EXPECT_EQ(width(f.phrase), 41 + 2 + 27);
}

}  // namespace
}  // namespace tarn
