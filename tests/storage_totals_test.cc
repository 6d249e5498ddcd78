// The storage scan's folder credits against find, the outside oracle: every
// regular file once by (device, inode), allocated 512-byte blocks.

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storage_fixture.h"

namespace tarn::testing {
namespace {

struct credit {
  int64_t files = 0;
  int64_t bytes = 0;
  friend bool operator==(const credit&, const credit&) = default;
};

std::ostream& operator<<(std::ostream& os, const credit& c) {
  return os << c.files << " files, " << c.bytes << " bytes";
}

// A small home of the shapes that once counted wrong or may: folders of
// more files than one worker stats alone (in the Library, whose entries have
// categories of their own, too), hard links inside one folder and across
// two top folders, a sparse file, files at every depth, links to files and folders that
// are not followed, a repository, and empty folders.
void makeTree(const StorageFixture& fx) {
  for (int i = 0; i < 5000; i++) fx.macFile("flat/f" + std::to_string(i), static_cast<size_t>(i * 37 % 9000));
  for (int i = 0; i < 2500; i++) fx.macFile("Library/Logs/l" + std::to_string(i), static_cast<size_t>(i % 5000));
  fx.macFile("Library/Caches/app/blob", 70000);
  std::string deep = "deep";
  for (int d = 0; d < 7; d++) {
    deep += "/d" + std::to_string(d);
    fx.macFile(deep + "/file", static_cast<size_t>(1000 * (d + 1)));
  }
  fx.macFile("src/repo/.git/objects/ab/cdef", 3000);
  fx.macFile("src/repo/main.c", 100);
  const std::string once = fx.macFile("linked/one", 20000);
  ASSERT_EQ(::link(once.c_str(), (fx.mac + "/linked/two").c_str()), 0);
  fx.macFile("linked/sub/own", 100);
  const std::string shared = fx.macFile("crossA/shared", 50000);
  fx.macFile("crossA/own", 2000);
  fx.macFile("crossB/own", 4000);
  ASSERT_EQ(::link(shared.c_str(), (fx.mac + "/crossB/shared").c_str()), 0);
  makeDirs(fx.mac + "/vm");
  const int sparse = ::open((fx.mac + "/vm/disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::pwrite(sparse, "end", 3, int64_t{1} << 30), 3);
  ::close(sparse);
  ASSERT_EQ(::symlink(once.c_str(), (fx.mac + "/flat/to-file").c_str()), 0);
  ASSERT_EQ(::symlink((fx.mac + "/deep").c_str(), (fx.mac + "/flat/to-folder").c_str()), 0);
  makeDirs(fx.mac + "/empty/inner");
  fx.macFile("top-level-file", 12345);
}

TEST(StorageTotals, FolderCreditsAgreeWithFind) {
  StorageFixture fx;
  ASSERT_NO_FATAL_FAILURE(makeTree(fx));
  RunResult r = fx.run({"large", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json st = nlohmann::json::parse(fx.storageJSON());
  ASSERT_FALSE(st["partial"].get<bool>());
  std::map<std::string, credit> got;
  for (const auto& f : st["folders"]) {
    got[f["path"].get<std::string>()] = credit{f["files"].get<int64_t>(), f["bytes"].get<int64_t>()};
  }

  RunResult found = runProgram({"/usr/bin/find", fx.mac, "-mindepth", "2", "-type", "f", "-printf", "%D %i %b %P\\n"},
                               {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(found.status, 0) << found.err;
  // Every folder at depths 1 to 3 with its files, each (device, inode) once
  // per folder; and the whole, each once overall.
  std::map<std::string, credit> want;
  std::map<std::string, std::set<std::string>> seenIn;
  std::set<std::string> seen;
  credit all;
  std::istringstream lines(found.out);
  std::string dev, ino, rel;
  int64_t blocks;
  while (lines >> dev >> ino >> blocks && std::getline(lines >> std::ws, rel)) {
    const std::string id = dev + ":" + ino;
    if (seen.insert(id).second) all = credit{all.files + 1, all.bytes + blocks * 512};
    std::string folder = fx.mac;
    size_t start = 0;
    for (int depth = 1; depth <= 3; depth++) {
      const size_t slash = rel.find('/', start);
      if (slash == std::string::npos) break;
      folder = fx.mac + "/" + rel.substr(0, slash);
      start = slash + 1;
      if (!seenIn[folder].insert(id).second) continue;
      want[folder].files++;
      want[folder].bytes += blocks * 512;
    }
  }
  ASSERT_LT(want.size(), 80u) << "every credited folder must be listed";

  // Which of crossA and crossB meets the shared file first is up to the
  // walk; everything else matches folder by folder.
  std::set<std::string> listed, expected;
  for (const auto& [path, c] : got) listed.insert(path);
  for (const auto& [path, c] : want) expected.insert(path);
  EXPECT_EQ(listed, expected);
  const std::string a = fx.mac + "/crossA", b = fx.mac + "/crossB";
  for (const auto& [path, c] : want) {
    if (path == a || path == b) continue;
    EXPECT_EQ(got[path], c) << path;
  }
  EXPECT_EQ(got[a].files + got[b].files, want[a].files + want[b].files - 1);
  EXPECT_EQ(got[a].bytes + got[b].bytes, want[a].bytes + want[b].bytes - allocated(a + "/shared"));

  credit total;
  for (const auto& [path, c] : got) {
    if (path.rfind('/') == fx.mac.size()) total = credit{total.files + c.files, total.bytes + c.bytes};
  }
  EXPECT_EQ(total, all);
}

}  // namespace
}  // namespace tarn::testing
