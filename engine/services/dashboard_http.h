#pragma once

// The dashboard's HTTP server on the loopback address. One thread waits on
// every connection at once: it accepts, closes at once a connection whose
// client socket belongs to another user, and reads request heads; a
// connection whose head has arrived goes to a fixed pool of workers, which
// run the guard and the route, read a body of at most 1 MiB and write the
// reply. A connection stays open for the next request when nothing of the
// last one was left unread (its worker waits a moment for that request
// while no other connection waits for a worker); request heads must arrive
// within 10 seconds, and writing has no limit. When the queue of waiting
// connections is full, a new one is closed, never served on the accepting
// thread.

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

  // Serves `s` on the listening socket until stop() is called (no error) or
  // the server fails. `s` must outlive the call.
  error serve(uiServer& s);

  // Stops serving; serve returns once the requests in progress have ended.
  // Any thread, before or during serve.
  void stop();

 private:
  platform::uniqueFd listener_;
  platform::uniqueFd wake_;  // a wake event that stop() sends
  int wakeErr_ = 0;  // why wake_ could not be made
  int port_ = 0;
};

}  // namespace tarn
