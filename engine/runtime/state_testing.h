#pragma once

// For tests of the state folder and of the documents kept in it: the state
// folder is $XDG_STATE_HOME/tarn under a temp folder of the test's own.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::testing {

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_STATE_HOME", (dir_.path() + "/state").c_str(), 1); }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }
  std::string file(const std::string& name) { return dir_.path() + "/state/tarn/" + name; }
  static mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  TempDir dir_;
};

}  // namespace tarn::testing
