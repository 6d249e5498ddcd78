#pragma once

// For tests: a run context built from an environment the test chose, whose
// folders are the process's folders (useFolders) until it goes away, so a
// test never sets the process environment.

#include <optional>
#include <string>
#include <utility>

#include "runtime/run_context.h"

namespace tarn {

// A context of `home` alone, as a test that needs nothing else builds it:
// the settings and state under `home`, the temp folders "/tmp".
inline environment homeEnvironment(const std::string& home) {
  environment e;
  e.home = home;
  return e;
}

namespace testing {

// The environment of a home `home` whose state folder is `xdgStateHome`/tarn.
inline environment stateEnvironment(const std::string& home, const std::string& xdgStateHome) {
  environment e = homeEnvironment(home);
  e.xdgStateHome = xdgStateHome;
  return e;
}

class scopedRunContext {
 public:
  explicit scopedRunContext(environment env) : ctx(std::move(env)), saved_(useFolders(ctx.folders)) {}
  // The settings and state under `home`.
  explicit scopedRunContext(const std::string& home) : scopedRunContext(homeEnvironment(home)) {}
  ~scopedRunContext() { (void)useFolders(saved_); }
  scopedRunContext(const scopedRunContext&) = delete;
  scopedRunContext& operator=(const scopedRunContext&) = delete;

  const runContext ctx;

 private:
  std::optional<tarnFolders> saved_;
};

}  // namespace testing
}  // namespace tarn
