/*
 * Checks selfPathFrom's source order and link resolution on a temporary script reached through a
 * symlink. Also checks that selfPath matches the kernel's /proc/self/exe link.
 */
#include "services/self_path.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

TEST(SelfPath, ReportedPathThenStartNameWithLinksResolved) {
  testing::TempDir t;
  testing::writeScript(t.path(), "tarn", "#!/bin/sh\n");
  std::filesystem::create_directory(t / "bin");
  std::filesystem::create_symlink(t / "tarn", t / "bin/tarn-link");
  // Every case that resolves must land on this canonical target, not on the link.
  const std::string real = std::filesystem::canonical(t / "tarn");

  struct {
    const char* name;
    std::string reported;
    std::string startName;
    std::string cwd;
    std::string want;
  } cases[] = {
      {"reported, through a link", t / "bin/tarn-link", "ignored", "/", real},
      {"absolute start name", "", t / "bin/tarn-link", "/", real},
      {"relative start name", "", "./bin/tarn-link", t.path(), real},
      {"relative start name, missing", "", "./gone/tarn", "/nowhere", "/nowhere/gone/tarn"},
      {"relative start name, no working folder", "", "bin/tarn", "", "tarn"},
      {"nothing at all", "", "", "/", "tarn"},
  };
  // The relative case with no working folder has no path at all, so it yields the plain name
  // rather than a relative one.
  for (const auto& c : cases) EXPECT_EQ(selfPathFrom(c.reported, c.startName, c.cwd), c.want) << c.name;
}

TEST(SelfPath, ThisProgram) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(selfPath(), exe);
}

}  // namespace
}  // namespace tarn
