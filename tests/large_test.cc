// The large command as users run it.

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/term.h"
#include "runtime/remove.h"
#include "runtime/size.h"
#include "storage_fixture.h"

namespace tarn::testing {
namespace {

// The exact stderr for a --kind outside the list, shared by the bad-value and missing-value cases.
const char* const kKinds =
    "tarn: --kind is one of video, image, audio, archive, disk-image, installer, vm, model, database, document, "
    "other\n";

TEST(LargeCommand, PageOfTheLargestFiles) {
  StorageFixture fx;
  const std::string movie = fx.macFile("Movies/a.mov", 3000000);
  const std::string zip = fx.macFile("Downloads/b.zip", 2000000);
  // At 500,000 bytes this file is below the 1MB threshold and must not be listed.
  fx.macFile("Downloads/small.zip", 500000);
  // The extra minute keeps each age just past a whole unit, so the rows read "10 days ago" and "3
  // hours ago".
  ageBy(movie, 10 * 86400 + 60);
  ageBy(zip, 3 * 3600 + 60);
  RunResult r = fx.run({"large", "--min", "1MB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.starts_with("\n  tarn large ")) << r.out;
  // The total line sums the blocks allocated on disk, while rows show sizes such as "3 MB". The
  // larger file comes first.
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
  // Both the --min=value form and an upper-case kind are accepted.
  RunResult r = fx.run({"large", "--json", "--min=1MB", "--kind", "VIDEO"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"path\": \"" + movie + "\",\n    \"name\": \"a.mov\",\n")) << r.out;
  EXPECT_EQ(r.out.find("b.zip"), std::string::npos);
  // For this file the JSON is expected to hold the zero time as last_used.
  EXPECT_NE(r.out.find("    \"last_used\": \"0001-01-01T00:00:00Z\",\n    \"kind\": \"video\",\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("  }\n]\n"));
  // The scan kept its record as well.
  EXPECT_NE(fx.storageJSON().find("\"large_files\": [\n"), std::string::npos);

  EXPECT_EQ(fx.run({"large", "--json", "--min", "1MB", "--kind", "vm"}).out, "[]\n");
  // Both files are below the default 100 MiB, so the list is empty.
  EXPECT_EQ(fx.run({"large", "--json"}).out, "[]\n");  // the default threshold is 100 MiB
  // Lowering the threshold to 1,000,000 bytes through the environment brings back the
  // 2,000,000-byte zip.
  fx.env["TARN_LARGE_MIN"] = "1000000";
  EXPECT_NE(fx.run({"large", "--json"}).out.find("b.zip"), std::string::npos);
}

TEST(LargeCommand, RefusedOptionsExitTwoBeforeAnyScan) {
  StorageFixture fx;
  // Every case must exit 2 with nothing on stdout. A missing --min value is reported as "". When
  // both the size and the kind are bad, the size error is the one shown.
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
  // storage.json is absent only if no scan ran for any of the cases.
  EXPECT_FALSE(pathExists(fx.stateDir() + "/storage.json"));
}

// Names reach the terminal as visible escapes, never as control sequences
// it obeys; the JSON keeps them (escaped the JSON way).
TEST(LargeCommand, ControlCharactersInNamesAreShownNotObeyed) {
  StorageFixture fx;
  // The name holds a newline, an escape sequence and a lone 0xff byte.
  fx.macFile("Movies/big\n\x1b[2Jfile\xff.mov", 2000000);
  RunResult r = fx.run({"large", "--min", "1MB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  big\\n\\x1b[2Jfile\\xff.mov ·"), std::string::npos) << r.out;
  r = fx.run({"large", "--min", "1MB", "--json"});
  // In JSON, the newline and escape stay as JSON escapes, and the invalid byte becomes U+FFFD.
  EXPECT_NE(r.out.find("\"name\": \"big\\n\\u001b[2Jfile\\ufffd.mov\""), std::string::npos) << r.out;
}

// A file of `bytes` at the bottom of a tree made by makeDeepTree, reached
// folder by folder: its path is longer than any path the system takes.
std::string fileAtTheBottom(const std::string& root, int depth, const std::string& name, size_t bytes) {
  // Each level is opened relative to the previous descriptor, so no long path is ever passed to
  // the system. Calls are not checked for errors.
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = root;
  for (int i = 0; i < depth; i++) {
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    path += "/" + name;
  }
  const int f = ::openat(dir, "big.mov", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string data(bytes, 'b');
  EXPECT_EQ(::write(f, data.data(), data.size()), static_cast<ssize_t>(bytes));
  ::close(f);
  ::close(dir);
  return path + "/big.mov";
}

// Folders are read by descriptor, so nothing is too deep or too long to be
// found and counted.
TEST(LargeCommand, FilesBeyondAnyPathLength) {
  StorageFixture fx;
  makeDirs(fx.mac + "/Documents");
  makeDirs(fx.mac + "/Downloads");
  // 4000 levels of "/d" give a path over 8000 characters.
  makeDeepTree(fx.mac + "/Documents", 4000, "d");
  // 40 levels of "/" plus 250 characters give 10,040 characters, over 10,000.
  makeDeepTree(fx.mac + "/Downloads", 40, std::string(250, 'n'));
  const std::string deep = fileAtTheBottom(fx.mac + "/Documents", 4000, "d", 2000000);
  const std::string longNames = fileAtTheBottom(fx.mac + "/Downloads", 40, std::string(250, 'n'), 3000000);
  ASSERT_GT(deep.size(), 8000u);
  ASSERT_GT(longNames.size(), 10000u);

  RunResult r = fx.run({"large", "--json", "--min", "1MB"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json listed = nlohmann::json::parse(r.out);
  ASSERT_EQ(listed.size(), 2u) << r.out.substr(0, 300);
  // The 3,000,000-byte file sorts ahead of the 2,000,000-byte one.
  EXPECT_EQ(listed[0]["path"], longNames);
  EXPECT_EQ(listed[1]["path"], deep);
  const nlohmann::json st = nlohmann::json::parse(fx.storageJSON());
  // A partial value of false means the scan reached every folder despite the depth.
  EXPECT_FALSE(st["partial"].get<bool>());
  int64_t documents = 0;
  for (const auto& c : st["categories"]) {
    if (c["id"] == "documents") documents = c["bytes"];
  }
  // Both trees are expected to count toward the documents category, measured the same way sizeOf
  // measures them.
  EXPECT_EQ(documents, tarn::sizeOf(fx.mac + "/Documents").bytes + tarn::sizeOf(fx.mac + "/Downloads").bytes);
  // std::filesystem cannot remove what no path names.
  EXPECT_FALSE(tarn::removeInside(fx.mac, fx.mac + "/Documents"));
  EXPECT_FALSE(tarn::removeInside(fx.mac, fx.mac + "/Downloads"));
}

}  // namespace
}  // namespace tarn::testing
