#pragma once

// The dashboard's HTTP server on the loopback address: one thread per
// connection (a free holds its request for minutes), one request per
// connection (so a body left unread never reads as the next request), the
// guard and the route table ahead of any body read, bodies of at most
// 1 MiB, request headers within 10 seconds and no limit on writing.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "services/ui_server.h"

namespace httplib {
class Server;
}

namespace tarn {

class dashboardHTTP {
 public:
  dashboardHTTP();
  ~dashboardHTTP();
  dashboardHTTP(const dashboardHTTP&) = delete;
  dashboardHTTP& operator=(const dashboardHTTP&) = delete;

  // Listens on 127.0.0.1 at `port`, or, when that cannot be had (busy, out
  // of range, not permitted), at a free port the system picks; port 0 asks
  // for a free port directly. Returns the port listened on.
  errorOr<int> listen(int64_t port);

  // Serves `s` on the listening socket until stop() is called (no error) or
  // the server fails. `s` must outlive the call.
  error serve(uiServer& s);

  // Stops serving; serve returns once the requests in progress have ended.
  // Any thread.
  void stop();

 private:
  std::unique_ptr<httplib::Server> http_;
  int listenFd_ = -1;
  std::atomic<bool> serving_{false};
};

}  // namespace tarn
