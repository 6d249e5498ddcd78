#pragma once

// For the tests of the scan steps: environment variables set for one test,
// and one step run on a scanner whose home, temp folder and process list the
// test chose.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/scanner.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn::testing {

struct stepSetup {
  std::string home;
  std::string tmp{};
  tarn::procs running{};
  Config cfg = defaultConfig();
  scanOptions opts{};
};

// Runs `step` alone and returns the finished report (agents assembled,
// lists ordered). HOME points at `setup.home` meanwhile.
inline Report runStep(void (scanner::*step)(), const stepSetup& setup) {
  ScopedEnv home("HOME", setup.home);
  scanner scan(setup.cfg, nullptr, setup.opts);
  scan.home = setup.home;
  scan.tmp = setup.tmp;
  scan.procs = setup.running;
  (scan.*step)();
  return scan.finish(std::chrono::steady_clock::now());
}

// The allocated bytes of one file (a link itself, not what it points to).
inline int64_t allocated(const std::string& path) {
  platform::fileStat st;
  if (testing::lstatPath(path, &st) != 0) {
    ADD_FAILURE() << "lstat " << path;
    return -1;
  }
  return st.blocks * 512;
}

inline const Agent* findAgent(const Report& r, const std::string& id) {
  for (const Agent& a : r.Agents) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

inline const Source* findSource(const Report& r, const std::string& id) {
  for (const Source& src : r.Sources) {
    if (src.ID == id) return &src;
  }
  return nullptr;
}

inline const Item* findItem(const Report& r, const std::string& id) {
  for (const Item& it : r.Plan) {
    if (it.ID == id) return &it;
  }
  return nullptr;
}

}  // namespace tarn::testing
