#pragma once

// The dashboard's HTTP server on the loopback address. A fixed pool of
// workers, at most one per processor waiting at a time, waits on every
// connection at once; the worker that takes one serves it: it accepts,
// closes at once a connection whose client socket belongs to another user,
// reads the request head, runs the guard and the route, reads a body of at
// most 1 MiB and sends what the socket takes of the reply. A worker never
// waits for a reader: the rest of a reply waits with its connection for
// the socket to take more, no further request of that connection is read
// until it is sent, and requests sent together are answered one a turn,
// each once the socket has room. A connection stays open for the next
// request when nothing of the last one was left unread; request heads must
// arrive within 10 seconds, a body must not pause longer than that, and a
// connection whose reader makes no room for a reply that long is closed.
// While every worker is busy, new connections wait in the system's
// backlog.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "platform/fs.h"
#include "services/ui_server.h"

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

  // Serves `state` on the listening socket until stop() is called (no
  // error) or the server fails. `state` must outlive the call.
  error serve(uiServer& state);

  // Stops serving; serve returns once the requests in progress have ended.
  // Any thread, before or during serve.
  void stop();

 private:
  platform::uniqueFd listener_;
  platform::uniqueFd wake_;  // a wake event that stop() sends
  int wakeFailed_ = 0;       // why wake_ could not be made
  int port_ = 0;
};

}  // namespace tarn
