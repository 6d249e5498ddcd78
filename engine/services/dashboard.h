#pragma once

// The dashboard that `tarn ui` serves, put together: the server listening
// on the loopback address with its token and page, showing the results of
// earlier runs until the first scan of this run replaces them.

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "services/dashboard_http.h"
#include "runtime/run_context.h"
#include "services/ui_server.h"

namespace tarn {

class dashboard {
 public:
  // Listens at `port` (see dashboardHTTP::listen), makes the token and the
  // page, loads the results of earlier runs and starts the first scan. An
  // error when it cannot listen or cannot make its token.
  static errorOr<std::unique_ptr<dashboard>> open(const runContext& ctx, int64_t port);

  // The port listened on.
  int port() const { return port_; }

  // Serves until the process is stopped; an error when the server fails.
  error serve() { return http_.serve(*server_); }

 private:
  dashboard() = default;

  dashboardHTTP http_;
  std::unique_ptr<uiServer> server_;
  int port_ = 0;
};

}  // namespace tarn
