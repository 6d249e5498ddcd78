/*
 * Tests the guarded file reads and writes. Reads refuse links, FIFOs, devices, folders and
 * oversized files with errors naming the path. Replacing never writes through a link or FIFO at
 * the target, and creating leaves an existing file alone. Every write sweeps only the temporaries
 * whose writer has exited.
 */
#include "runtime/files.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;
using testing::writeFile;

// The names directly in `dir`, as a set, so a test can check that no temporary was left behind.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// A process id that no process has: a child that has ended and been reaped.
pid_t goneProcess() {
  // The child returns at once, and reaping it means no process has its id, so a temporary named
  // with it has a dead writer.
  const pid_t pid = testing::forkRunning([] { return 0; });
  testing::reapExitCode(pid);
  return pid;
}

platform::uniqueFd openDir(const std::string& dir) {
  platform::uniqueFd fd;
  EXPECT_EQ(platform::openFolder(platform::kCwd, dir.c_str(), &fd), 0);
  return fd;
}

// Each case is read with a cap of 100 bytes. The 101-byte file fails by one byte, and since 100 is
// no whole number of MiB the error says "100 bytes".
TEST(Files, ReadRefusesWhatIsNotARegularFile) {
  TempDir dir;
  writeFile(dir / "plain", "text");
  writeFile(dir / "big", std::string(101, 'x'));
  ASSERT_EQ(testing::makeSymlink("plain", (dir / "link")), 0);
  ASSERT_EQ(testing::makeSymlink("/dev/zero", (dir / "zero")), 0);
  ASSERT_EQ(testing::makeFifo((dir / "fifo"), 0600), 0);
  testing::makeDirs(dir / "folder");
  struct {
    std::string name;
    bool follow;
    std::string want;  // the content, or the error after "<path>: "
    bool fails;
  } cases[] = {
      {"plain", false, "text", false},
      {"link", true, "text", false},
      {"link", false, "is a symbolic link", true},
      {"zero", true, "is not a regular file", true},  // never read until memory runs out
      {"fifo", false, "is not a regular file", true},  // never waited on
      {"folder", false, "is not a regular file", true},
      {"big", false, "is larger than 100 bytes", true},
  };
  for (const auto& c : cases) {
    auto got = readRegularFile(dir / c.name, 100, c.follow);
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.err().message(), dir / c.name + ": " + c.want);
    } else {
      ASSERT_TRUE(got.ok() && got->has_value()) << c.name;
      EXPECT_EQ(**got, c.want);
    }
  }
  // A missing entry is no error: the result is ok and holds nullopt.
  auto missing = readRegularFile(dir / "missing", 100, false);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  platform::uniqueFd fd = openDir(dir.path());
  // The at-variant never follows a link in the entry's place.
  EXPECT_EQ(readRegularFileAt(fd.get(), dir.path(), "link", 100).err().message(), dir / "link: is a symbolic link");
}

TEST(Files, ReplaceNeverWritesThroughWhatStandsInThePlace) {
  TempDir dir;
  writeFile(dir / "victim", "precious", 0644);
  ASSERT_EQ(testing::makeSymlink((dir / "victim"), (dir / "doc.json")), 0);
  ASSERT_EQ(testing::makeFifo((dir / "pipe.json"), 0600), 0);
  platform::uniqueFd fd = openDir(dir.path());
  EXPECT_EQ(replaceFileAt(fd.get(), dir.path(), "doc.json", "new", 0600).message(),
            dir / "doc.json: is a symbolic link");
  EXPECT_EQ(replaceFileAt(fd.get(), dir.path(), "pipe.json", "new", 0600).message(),
            dir / "pipe.json: is not a regular file");
  // The link's target keeps its content and its mode 0644. The listing shows the refused writes
  // left no temporary behind.
  EXPECT_EQ(testing::readFile(dir / "victim"), "precious");
  platform::fileStat st;
  ASSERT_EQ(testing::statPath((dir / "victim"), &st), 0);
  EXPECT_EQ(st.mode & 0777, 0644u);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"victim", "doc.json", "pipe.json"}));
}

TEST(Files, CreateWritesOnlyWhereNothingIs) {
  TempDir dir;
  platform::uniqueFd fd = openDir(dir.path());
  ASSERT_FALSE(createFileAt(fd.get(), dir.path(), "c.json", "first", 0640));
  // The second create finds c.json already there and still succeeds without writing. A rename
  // failing with EEXIST counts as success when not replacing.
  ASSERT_FALSE(createFileAt(fd.get(), dir.path(), "c.json", "second", 0640));
  EXPECT_EQ(testing::readFile(dir / "c.json"), "first");
  ASSERT_FALSE(replaceFileAt(fd.get(), dir.path(), "c.json", "third", 0640));
  EXPECT_EQ(testing::readFile(dir / "c.json"), "third");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"c.json"});
}

TEST(Files, WritesSweepTemporariesOfDeadWriters) {
  TempDir dir;
  const std::string gone = std::to_string(goneProcess());
  const std::string alive = std::to_string(testing::parentProcessId());  // the test runner's parent runs on
  // Kept are four names: one of a process still running, one of another target, one whose counter
  // is not digits, and one with no pid at all.
  const std::set<std::string> kept = {
      "config.json." + alive + ".3.tmp",  // its writer may still be at work
      "other.json." + gone + ".0.tmp",    // another file's
      "config.json." + gone + ".x.tmp",   // not a name we make
      "config.json.tmp",
  };
  for (const std::string& name : kept) writeFile(dir / name, "");
  // Swept are the dead writer's names with counter 0, with counter 17, and with none, which
  // staleTemporary reads as counter 0.
  for (const char* n : {".0.tmp", ".17.tmp", ".tmp"}) writeFile(dir / ("config.json." + gone + n), "torn");
  // replaceFile sweeps after its own rename. So the listing should gain config.json and lose
  // exactly the three torn temporaries.
  ASSERT_FALSE(replaceFile(dir / "config.json", "{}", 0644));
  std::set<std::string> want = kept;
  want.insert("config.json");
  EXPECT_EQ(namesIn(dir.path()), want);
}

}  // namespace
}  // namespace tarn
