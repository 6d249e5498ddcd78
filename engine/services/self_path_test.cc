#include "services/self_path.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn {
namespace {

TEST(SelfPath, ReportedPathThenStartNameWithLinksResolved) {
  testing::TempDir t;
  testing::writeScript(t.path(), "tarn", "#!/bin/sh\n");
  std::filesystem::create_directory(t / "bin");
  std::filesystem::create_symlink(t / "tarn", t / "bin/tarn-link");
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
  for (const auto& c : cases) EXPECT_EQ(selfPathFrom(c.reported, c.startName, c.cwd), c.want) << c.name;
}

TEST(SelfPath, ThisProgram) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(selfPath(), std::string(exe, static_cast<size_t>(n)));
}

}  // namespace
}  // namespace tarn
