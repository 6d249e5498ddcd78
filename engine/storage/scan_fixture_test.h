#pragma once

// A storage scan's environment in a temp folder, for the storage tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "storage/storage_options.h"
#include "sys_fixture.h"

namespace tarn {

using testing::TempDir;
using testing::writeFile;

inline int64_t allocatedBytes(const std::string& path) {
  platform::fileStat st;
  EXPECT_EQ(testing::lstatPath(path, &st), 0) << path;
  return static_cast<int64_t>(st.blocks) * 512;
}

// A scan environment in a temp folder: the storage home, the state and
// configuration folders, and a bin folder for fake tools first on PATH.
// Every variable the scan's options are read from is set or cleared, and
// restored afterwards.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root / "home";
    bin = root / "bin";
    testing::makeDirs(home);
    testing::makeDirs(bin);
    set("TARN_STORAGE_HOME", home);
    set("XDG_STATE_HOME", root / "state");
    set("XDG_CONFIG_HOME", root / "config");
    set("PATH", bin + ":/usr/bin:/bin");
    set("TARN_STORAGE_NO_DISKUTIL", "1");
    set("TARN_STORAGE_APPS", root / "Apps");
    set("TARN_STORAGE_SYSTEM_APPS", root / "SystemApps");
    // System folders are read below this folder, and getconf never runs.
    set("TARN_STORAGE_ROOT", root / "sys");
    unset("TARN_STORAGE_NO_SPOTLIGHT");
    unset("TARN_STORAGE_BUDGET");
    unset("TARN_LARGE_MIN");
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  // The options a command would give a scan in this environment.
  static storageOptions options() { return storageOptionsFrom(readEnvironment()); }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }
  std::string file(const std::string& rel, size_t size = 5000) {
    writeFile(home + "/" + rel, std::string(size, 'x'));
    return home + "/" + rel;
  }
  // A fake tool that appends each argument on a line of its own to
  // bin/NAME.args (a line "--" between runs) and prints `out`.
  void fakeTool(const std::string& name, const std::string& printf) {
    testing::writeScript(bin, name,
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + bin + "/" + name +
                             ".args\"; done\necho -- >> \"" + bin + "/" + name + ".args\"\n" +
                             printf + "\n");
  }
  std::string toolArgs(const std::string& name) {
    return testing::pathExists(bin + "/" + name + ".args") ? testing::readFile(bin + "/" + name + ".args")
                                                            : "";
  }

  TempDir root;
  std::string home;
  std::string bin;

 private:
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarn
