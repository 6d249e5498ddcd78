#pragma once

// For tests of the state folder and of the documents kept in it: the state
// folder is $XDG_STATE_HOME/tarn under a temp folder of the test's own.

#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/fs.h"
#include "runtime/run_context_testing.h"
#include "sys_fixture.h"

namespace tarn::testing {

class StateTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return dir_.path() + "/state/tarn/" + name; }
  static uint32_t modeOf(const std::string& path) {
    platform::fileStat st;
    return testing::statPath(path, &st) == 0 ? st.mode & 0777 : 0;
  }
  TempDir dir_;
  scopedRunContext run_{stateEnvironment(dir_.path(), dir_.path() + "/state")};
};

}  // namespace tarn::testing
