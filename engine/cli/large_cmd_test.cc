/*
 * Tests cmdLarge run in this process against files the fixture creates, with output captured. TZ
 * is UTC so the JSON times are fixed strings. The cases check that bad options exit 2 with no
 * storage record written, the exact JSON form, the page layout with its header removed, and the
 * 40-row cap with its count of the rest.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "base/flags.h"
#include "base/term.h"
#include "cli/storage_term.h"
#include "platform/fs.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using commandRun = testing::RunResult;

// Runs cmdLarge in this process with its output captured.
commandRun runLarge(const std::vector<std::string>& args) {
  // tzset runs inside each call because the fixture sets TZ after the process started. Color is
  // off so the output compares as plain text.
  return testing::runInMemory([&](std::FILE* out, std::FILE* err) {
    ::tzset();  // the fixture's TZ, which local times otherwise read only once
    setColorOn(false);
    const runContext ctx(readEnvironment());
    return cmdLarge(ctx, parseFlags(args).flags, out, err);
  });
}

void setMtime(const std::string& path, int64_t t) {
  // Sets access and modify times both to t, on the link itself rather than its target.
  ASSERT_EQ(testing::setPathTimes(path, {t, 0}, {t, 0}, /*followLink=*/false), 0);
}

class LargeCommand : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    set("TZ", "UTC");
  }
  void TearDown() override {
    ScanFixture::TearDown();
    ::tzset();  // back to the zone the other tests run in
  }
  commandRun large(const std::vector<std::string>& args) { return runLarge(args); }
  // The page without its header, whose duration varies from run to run.
  static std::string body(const std::string& page) {
    // Drops only the leading blank line and the "tarn large" header line with the blank line after
    // it.
    return std::regex_replace(page, std::regex("^\n  tarn large [^\n]*\n\n"), "");
  }
};

TEST_F(LargeCommand, BadOptionsExitTwoBeforeAnyScan) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--min", "abc"}, "tarn: \"abc\" isn't a size like 500MB or 2GB\n"},
      {{"--min"}, "tarn: \"\" isn't a size like 500MB or 2GB\n"},
      {{"--min", "0"}, "tarn: \"0\" isn't a size like 500MB or 2GB\n"},
      {{"--min=1e7TB"}, "tarn: \"1e7TB\" isn't a size like 500MB or 2GB\n"},
      {{"--min", "5GiB", "--kind", "movie"}, "tarn: \"5GiB\" isn't a size like 500MB or 2GB\n"},
      {{"--kind", "movie"},
       "tarn: --kind is one of video, image, audio, archive, disk-image, installer, vm, model, "
       "database, document, other\n"},
      {{"--kind"},
       "tarn: --kind is one of video, image, audio, archive, disk-image, installer, vm, model, "
       "database, document, other\n"},
  };
  // Every bad option must fail with nothing on out.
  for (const auto& [args, want] : cases) {
    commandRun r = large(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
  // The storage record is missing, which shows no scan ran for any case.
  EXPECT_FALSE(testing::pathExists(root / "state/tarn/storage.json"));
}

TEST_F(LargeCommand, JsonListsEveryMatchAndEmptyIsAList) {
  const std::string a = file("Movies/a.mov", 3000000);
  const std::string b = file("Downloads/b.zip", 2000000);
  // In UTC these are 2023-11-14T22:13:20Z and one second later, as the expected JSON shows.
  setMtime(a, 1700000000);
  setMtime(b, 1700000001);
  commandRun r = large({"--json", "--min", "1MB"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Sizes are compared by allocated bytes, which need not equal the 3000000 and 2000000 written.
  // Bytes equals Private because neither file shares blocks.
  const int64_t ab = allocatedBytes(a), bb = allocatedBytes(b);
  EXPECT_EQ(r.out, "[\n"
                   "  {\n"
                   "    \"path\": \"" + a + "\",\n"
                   "    \"name\": \"a.mov\",\n"
                   "    \"bytes\": " + std::to_string(ab) + ",\n"
                   "    \"private\": " + std::to_string(ab) + ",\n"
                   "    \"modified\": \"2023-11-14T22:13:20Z\",\n"
                   "    \"last_used\": \"0001-01-01T00:00:00Z\",\n"
                   "    \"kind\": \"video\",\n"
                   "    \"where\": \"Movies\"\n"
                   "  },\n"
                   "  {\n"
                   "    \"path\": \"" + b + "\",\n"
                   "    \"name\": \"b.zip\",\n"
                   "    \"bytes\": " + std::to_string(bb) + ",\n"
                   "    \"private\": " + std::to_string(bb) + ",\n"
                   "    \"modified\": \"2023-11-14T22:13:21Z\",\n"
                   "    \"last_used\": \"0001-01-01T00:00:00Z\",\n"
                   "    \"kind\": \"archive\",\n"
                   "    \"where\": \"Downloads\"\n"
                   "  }\n"
                   "]\n");
  // The scan kept its record too.
  EXPECT_TRUE(testing::pathExists(root / "state/tarn/storage.json"));

  // An uppercase kind matches because it is lowercased.
  r = large({"--json", "--min", "1MB", "--kind", "VIDEO"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("a.mov"), std::string::npos);
  EXPECT_EQ(r.out.find("b.zip"), std::string::npos);

  r = large({"--json", "--min", "1MB", "--kind", "vm"});
  EXPECT_EQ(r.out, "[]\n");
  r = large({"--json"});  // the default threshold finds nothing here
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(LargeCommand, PageListsFilesWithTheirDetails) {
  const std::string a = file("Movies/a.mov", 3000000);
  const std::string b = file("Downloads/-b.zip", 2000000);
  // The extra minute keeps each age clear of the rounding boundary while the test runs, so the
  // page reads "10 days" and "3 hours".
  setMtime(a, std::time(nullptr) - 10 * 86400 - 60);
  setMtime(b, std::time(nullptr) - 3 * 3600 - 60);
  // At 500000 bytes this file is under 1MB, so it appears in neither the rows nor the total.
  file("Downloads/small.zip", 500000);
  commandRun r = large({"--min", "1MB"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.starts_with("\n  tarn large ")) << r.out;
  EXPECT_NE(r.out.find(" measured in "), std::string::npos);
  // The expected total is built from the same allocated sizes the command adds.
  const std::string total = fmtGB(allocatedBytes(a) + allocatedBytes(b));
  EXPECT_EQ(body(r.out),
            "  " + total + " in 2 files\n\n" +
            "  " + row("a.mov", "3 MB", 74) + "\n" +
            "    video · Movies · changed 10 days ago\n" +
            "    ~/Movies\n" +
            "  " + row("-b.zip", "2 MB", 74) + "\n" +
            "    archive · Downloads · changed 3 hours ago\n" +
            "    ~/Downloads\n" +
            "\n  Move files to the Trash from tarn ui or Finder; Put Back works until you empty it.\n\n");

  r = large({"--min", "1GB"});
  EXPECT_EQ(body(r.out), "  No files that size.\n\n");
}

TEST_F(LargeCommand, PageShowsFortyAndCountsTheRest) {
  // Forty-one files of equal size, f100 to f140. Sorting by path among equals puts f140 last, so
  // it is the one cut.
  for (int i = 0; i < 41; i++) file("many/f" + std::to_string(100 + i) + ".bin", 5000);
  commandRun r = large({"--min", "1KB"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("in 41 files\n"), std::string::npos);
  EXPECT_NE(r.out.find("f139.bin"), std::string::npos);
  EXPECT_EQ(r.out.find("f140.bin"), std::string::npos);  // the 41st, by path among equals
  EXPECT_NE(r.out.find("\n  and 1 more (--json lists them all)\n"), std::string::npos);

  // With exactly 40 files left, no "more" line appears, because the cap is passed only when there
  // are more than 40.
  testing::removeFile((home + "/many/f140.bin"));
  r = large({"--min", "1KB"});
  EXPECT_EQ(r.out.find("more (--json"), std::string::npos);
  EXPECT_NE(r.out.find("in 40 files\n"), std::string::npos);
}

}  // namespace
}  // namespace tarn
