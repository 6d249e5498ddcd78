#pragma once

// For tests of the state folder and of the documents kept in it: the state
// folder is $XDG_STATE_HOME/tarn under a temp folder of the test's own.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn::testing {

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_STATE_HOME", (dir_.path() + "/state").c_str(), 1); }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }
  std::string file(const std::string& name) { return dir_.path() + "/state/tarn/" + name; }
  static uint32_t modeOf(const std::string& path) {
    platform::fileStat st;
    return testing::statPath(path, &st) == 0 ? st.mode & 0777 : 0;
  }
  TempDir dir_;
};

}  // namespace tarn::testing
