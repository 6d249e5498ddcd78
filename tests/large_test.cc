// The large command as users run it.

#include <gtest/gtest.h>

#include <ctime>

#include "core/term.h"
#include "storage_fixture.h"

namespace tarn::testing {
namespace {

const char* const kKinds =
    "tarn: --kind is one of video, image, audio, archive, disk-image, installer, vm, model, database, document, "
    "other\n";

TEST(LargeCommand, PageOfTheLargestFiles) {
  StorageFixture fx;
  const std::string movie = fx.macFile("Movies/a.mov", 3000000);
  const std::string zip = fx.macFile("Downloads/b.zip", 2000000);
  fx.macFile("Downloads/small.zip", 500000);
  ageBy(movie, 10 * 86400 + 60);
  ageBy(zip, 3 * 3600 + 60);
  RunResult r = fx.run({"large", "--min", "1MB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.starts_with("\n  tarn large ")) << r.out;
  EXPECT_EQ(withoutHeader(r.out, "tarn large"),
            "  " + fmtGB(allocated(movie) + allocated(zip)) + " in 2 files\n\n" +
                "  " + row("a.mov", "3 MB", 74) + "\n" +
                "    video · Movies · changed 10 days ago\n"
                "    ~/Movies\n" +
                "  " + row("b.zip", "2 MB", 74) + "\n" +
                "    archive · Downloads · changed 3 hours ago\n"
                "    ~/Downloads\n"
                "\n  Move files to the Trash from tarn ui or Finder; Put Back works until you empty it.\n\n");

  r = fx.run({"large", "--min", "1GB"});
  EXPECT_EQ(withoutHeader(r.out, "tarn large"), "  No files that size.\n\n");
}

TEST(LargeCommand, JsonWithSizeAndKind) {
  StorageFixture fx;
  const std::string movie = fx.macFile("Movies/a.mov", 3000000);
  fx.macFile("Downloads/b.zip", 2000000);
  RunResult r = fx.run({"large", "--json", "--min=1MB", "--kind", "VIDEO"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"path\": \"" + movie + "\",\n    \"name\": \"a.mov\",\n")) << r.out;
  EXPECT_EQ(r.out.find("b.zip"), std::string::npos);
  EXPECT_NE(r.out.find("    \"last_used\": \"0001-01-01T00:00:00Z\",\n    \"kind\": \"video\",\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("  }\n]\n"));
  // The scan kept its record as well.
  EXPECT_NE(fx.storageJSON().find("\"large_files\": [\n"), std::string::npos);

  EXPECT_EQ(fx.run({"large", "--json", "--min", "1MB", "--kind", "vm"}).out, "[]\n");
  EXPECT_EQ(fx.run({"large", "--json"}).out, "[]\n");  // the default threshold is 100 MiB
  fx.env["TARN_LARGE_MIN"] = "1000000";
  EXPECT_NE(fx.run({"large", "--json"}).out.find("b.zip"), std::string::npos);
}

TEST(LargeCommand, RefusedOptionsExitTwoBeforeAnyScan) {
  StorageFixture fx;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"large", "--min", "abc"}, "tarn: \"abc\" isn't a size like 500MB or 2GB\n"},
      {{"large", "--min"}, "tarn: \"\" isn't a size like 500MB or 2GB\n"},
      {{"large", "--min", "5GiB", "--kind", "movie"}, "tarn: \"5GiB\" isn't a size like 500MB or 2GB\n"},
      {{"large", "--kind", "movie"}, kKinds},
      {{"large", "--kind"}, kKinds},
  };
  for (const auto& [args, want] : cases) {
    RunResult r = fx.run(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
  EXPECT_FALSE(pathExists(fx.stateDir() + "/storage.json"));
}

}  // namespace
}  // namespace tarn::testing
