#include "services/dashboard_http.h"


#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/procs.h"
#include "platform/ready_poller.h"
#include "platform/socket_owner.h"
#include "platform/tcp.h"
#include "services/guard.h"
#include "services/http_wire.h"
#include "services/routes.h"
#include "services/worker_pool.h"

namespace tarn {
namespace {

using steadyClock = std::chrono::steady_clock;

// A request head must arrive within this long of the connection being
// ready for it, and a body must not pause longer between two reads.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
constexpr int kBodyPauseMs = 10000;
// The largest body read; the routes decode at most that much.
constexpr size_t kBodyCap = 1 << 20;
// A free holds its worker for minutes and a thumbnail for a second or two;
// the rest of the pool keeps the page's polls answered meanwhile.
constexpr int kWorkers = 16;
constexpr size_t kWaiting = 256;
// Connections held at once, idle ones included. Only the user's own
// connections count: another user's are closed as they are accepted.
constexpr size_t kMaxConnections = 1024;
// After the system refused a descriptor, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long a worker waits on a connection it just answered for the next
// request before handing it back.
constexpr int kLingerMs = 1;

struct connection {
  platform::uniqueFd fd;  // closed as the connection is erased
  std::string buf;  // read and not yet used
  steadyClock::time_point deadline;
  bool busy = false;  // a worker has it (guarded by the server's mu)
  bool watched = false;  // added to the epoll set; by whoever holds it
};

void setHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name,
               const std::string& value) {
  for (auto& [k, v] : headers) {
    if (sameHeaderName(k, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

httpReply call(const route& r, uiServer& s, const httpRequest& req) {
  try {
    return r.handler(s, req);
  } catch (const std::exception& e) {
    return refusal(500, e.what());
  }
}

// Writes all of `head` and `body`, waiting as long as the reader takes.
bool writeAll(const platform::uniqueFd& fd, std::string_view head, std::string_view body) {
  return platform::sendAll(fd.get(), head, body) == 0;
}

class server {
 public:
  server(uiServer& s, int listenFd, int wakeFd, int port) : s_(s), listenFd_(listenFd), wakeFd_(wakeFd), port_(port) {}
  ~server() = default;

  error run();

 private:
  // The accepting thread.
  void acceptSome();
  void readHead(connection* c);
  bool arm(connection* c);
  void dispatch(connection* c);
  void sweep(steadyClock::time_point now);
  void endAll();
  bool ownUser(const platform::tcpEnd& peer);

  // The workers.
  void serveConnection(connection* c);
  bool answer(connection* c, const std::optional<requestHead>& head);
  bool readBody(connection* c, size_t length, std::string& body);
  bool nextHeadSoon(connection* c);
  void rearm(connection* c);
  void drop(connection* c);

  uiServer& s_;
  const int listenFd_;
  const int wakeFd_;
  const int port_;
  const uid_t uid_ = platform::effectiveUserId();
  platform::readyPoller poller_;
  workerPool* pool_ = nullptr;  // set before the first connection, for as long as run() runs
  platform::socketOwners owners_;  // accepting thread only
  bool listening_ = false;  // the listener is watched; accepting thread only
  steadyClock::time_point resumeAt_;  // accepting thread only

  std::mutex mu_;
  std::unordered_map<connection*, std::unique_ptr<connection>> conns_;  // guarded by mu_
  bool ending_ = false;                                                 // guarded by mu_
};

char kListenTag, kWakeTag;

error server::run() {
  if (int err = poller_.open()) return error::fromErrno("epoll_create1", err);
  if (int err = poller_.watch(wakeFd_, &kWakeTag, /*once=*/false)) return error::fromErrno("epoll_ctl", err);
  if (int err = poller_.watch(listenFd_, &kListenTag, /*once=*/false)) return error::fromErrno("epoll_ctl", err);
  listening_ = true;
  workerPool pool(kWorkers, kWaiting);
  if (pool.size() == 0) return error("the dashboard server could not start a thread");
  pool_ = &pool;

  void* ready[64];
  auto swept = steadyClock::now();
  while (true) {
    size_t n = 0;
    if (int failed = poller_.wait(ready, 64, 1000, &n)) {
      endAll();
      return error::fromErrno("epoll_wait", failed);
    }
    for (size_t i = 0; i < n; i++) {
      void* tag = ready[i];
      if (tag == &kWakeTag) {
        endAll();
        return {};
      }
      if (tag == &kListenTag) {
        acceptSome();
      } else {
        readHead(static_cast<connection*>(tag));
      }
    }
    const auto now = steadyClock::now();
    if (!listening_ && now >= resumeAt_) listening_ = poller_.watch(listenFd_, &kListenTag, /*once=*/false) == 0;
    if (now - swept >= std::chrono::seconds(1)) {
      sweep(now);
      swept = now;
    }
  }
}

bool server::ownUser(const platform::tcpEnd& peer) {
  uid_t owner;
  return owners_.owner(peer, platform::loopbackEnd(port_), &owner) == 0 && owner == uid_;
}

void server::acceptSome() {
  for (int i = 0; i < 64; i++) {
    platform::uniqueFd fd;
    platform::tcpEnd peer;
    if (const int err = platform::acceptConnection(listenFd_, &fd, &peer)) {
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN) return;
      // Out of descriptors or memory: the connection waits in the backlog
      // until some are given back.
      poller_.unwatch(listenFd_);
      listening_ = false;
      resumeAt_ = steadyClock::now() + kAcceptPause;
      return;
    }
    // Another user's connection is closed before a byte of it is read: it
    // takes no worker and no time of the user's own requests.
    if (!ownUser(peer)) continue;
    auto c = std::make_unique<connection>();
    c->fd = std::move(fd);
    c->deadline = steadyClock::now() + kHeadTimeout;
    connection* raw = c.get();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (conns_.size() >= kMaxConnections) continue;
      conns_.emplace(raw, std::move(c));
    }
    // A client usually sends its request with the connection: it is read
    // now rather than after a round through the epoll set.
    readHead(raw);
  }
}

bool server::arm(connection* c) {
  const int fd = c->fd.get();
  if ((c->watched ? poller_.rewatch(fd, c) : poller_.watch(fd, c, /*once=*/true)) != 0) return false;
  c->watched = true;
  return true;
}

void server::readHead(connection* c) {
  {
    // Whatever the worker that armed the connection last did to it is seen
    // from here on.
    std::lock_guard<std::mutex> lock(mu_);
  }
  char chunk[16384];
  while (true) {
    size_t n = 0;
    const int err = platform::receive(c->fd.get(), chunk, sizeof chunk, &n);
    if (err == 0 && n > 0) {
      c->buf.append(chunk, n);
      if (c->buf.size() > kMaxRequestHead || headEnd(c->buf) != std::string::npos) {
        dispatch(c);
        return;
      }
      continue;
    }
    if (err == EAGAIN) break;
    std::lock_guard<std::mutex> lock(mu_);  // closed by the client, or failed
    conns_.erase(c);
    return;
  }
  if (!arm(c)) {
    std::lock_guard<std::mutex> lock(mu_);
    conns_.erase(c);
  }
}

void server::dispatch(connection* c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    c->busy = true;
  }
  // When every worker is taken and the queue is full, the connection is
  // closed: serving it here would stop every other connection meanwhile.
  if (!pool_->offer([this, c] { serveConnection(c); })) drop(c);
}

void server::sweep(steadyClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = conns_.begin(); it != conns_.end();) {
    connection* c = it->first;
    if (!c->busy && c->deadline <= now) {
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void server::endAll() {
  poller_.unwatch(listenFd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
    for (auto it = conns_.begin(); it != conns_.end();) {
      connection* c = it->first;
      if (c->busy) {
        // A worker waiting for the rest of a body gives up; a reply under
        // way is still written.
        platform::shutdownReading(c->fd.get());
        ++it;
      } else {
        it = conns_.erase(it);
      }
    }
  }
}

void server::drop(connection* c) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(c);
}

void server::rearm(connection* c) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ending_) {
    conns_.erase(c);
    return;
  }
  c->busy = false;
  c->deadline = steadyClock::now() + kHeadTimeout;
  // Armed under the lock, so that the accepting thread, which closes idle
  // connections under it, never sees the descriptor half handed back.
  if (!arm(c)) conns_.erase(c);
}

void server::serveConnection(connection* c) {
  while (true) {
    const size_t end = headEnd(c->buf);
    std::optional<requestHead> head;
    if (end != std::string::npos) {
      head = parseHead(std::string_view(c->buf).substr(0, end));
      c->buf.erase(0, end);
    }
    if (!answer(c, head)) {
      drop(c);
      return;
    }
    // A request sent behind the last one is answered at once, and so is
    // one that follows within a moment: a client that keeps its connection
    // busy is served without handing it back and forth.
    if (headEnd(c->buf) == std::string::npos && c->buf.size() <= kMaxRequestHead && !nextHeadSoon(c)) break;
  }
  rearm(c);
}

bool server::nextHeadSoon(connection* c) {
  // Only while no other connection waits for a worker.
  if (pool_->waiting() > 0) return false;
  if (platform::waitReadable(c->fd.get(), kLingerMs) != 0) return false;
  char chunk[16384];
  size_t n = 0;
  // An end or an error shows again to the accepting thread.
  if (platform::receive(c->fd.get(), chunk, sizeof chunk, &n) != 0 || n == 0) return false;
  c->buf.append(chunk, n);
  return headEnd(c->buf) != std::string::npos || c->buf.size() > kMaxRequestHead;
}

bool server::readBody(connection* c, size_t length, std::string& body) {
  const size_t have = std::min(length, c->buf.size());
  body.assign(c->buf, 0, have);
  c->buf.erase(0, have);
  while (body.size() < length) {
    const int ready = platform::waitReadable(c->fd.get(), kBodyPauseMs);
    if (ready == EINTR) continue;
    if (ready != 0) return false;
    const size_t at = body.size();
    body.resize(length);
    size_t n = 0;
    const int err = platform::receive(c->fd.get(), body.data() + at, length - at, &n);
    body.resize(at + n);
    if ((err == 0 && n == 0) || (err != 0 && err != EAGAIN)) return false;
  }
  return true;
}

// Answers one request; whether the connection can carry the next one.
bool server::answer(connection* c, const std::optional<requestHead>& head) {
  std::optional<size_t> length;
  if (head) length = bodyLength(*head);
  if (!length) {
    // No head within the limit, a head that does not parse, or a body whose
    // end cannot be known before it is read: nothing after it can be
    // trusted to start a request.
    const httpReply reply = badRequest();
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", reply.contentType},
                                                                {"X-Content-Type-Options", "nosniff"}};
    (void)writeAll(c->fd, replyHead(reply.status, headers, reply.body.size(), true), reply.body);
    return false;
  }
  bool close = !clientKeepsConnection(*head);
  bool bodyUsed = *length == 0;

  guardInput in;
  in.method = head->method;
  in.hosts = head->values("Host");
  in.origin = head->value("Origin");
  in.token = head->value("X-Tarn-Token");
  in.fromOwnUser = true;  // checked as the connection was accepted
  in.path = head->path;
  in.fetchSite = head->value("Sec-Fetch-Site");
  in.fetchMode = head->value("Sec-Fetch-Mode");
  in.fetchDest = head->value("Sec-Fetch-Dest");
  const guardVerdict verdict = checkRequest(in, s_.token, s_.port);

  std::vector<std::pair<std::string, std::string>> headers;
  httpReply reply;
  if (verdict == guardVerdict::foreignHost) {
    reply = guardRefusal(verdict);  // before the security headers: a stranger gets none
  } else {
    headers = securityHeaders();
    const route* r = verdict == guardVerdict::pass ? findRoute(head->path) : nullptr;
    if (verdict != guardVerdict::pass) {
      reply = guardRefusal(verdict);
    } else if (r == nullptr) {
      reply = refusal(404, "404 page not found");
    } else if (!answers(*r, head->method)) {
      reply = refusal(405, "Method Not Allowed");
      reply.headers.emplace_back("Allow", allowedMethods(*r));
    } else {
      httpRequest req{head->method, head->path, head->query, {}};
      if (r->bodyLimit > 0 && *length > 0) {
        if (*length > kBodyCap) {
          reply = badRequest();
        } else {
          if (c->buf.size() < *length && sameHeaderName(head->value("Expect"), "100-continue") &&
              !writeAll(c->fd, "HTTP/1.1 100 Continue\r\n\r\n", {})) {
            return false;
          }
          if (!readBody(c, *length, req.body)) return false;
          bodyUsed = true;
          reply = call(*r, s_, req);
        }
      } else {
        reply = call(*r, s_, req);
      }
    }
  }
  // A body that arrived whole with its head is passed over when the route
  // did not read it, and the connection stays in step; one that did not
  // must never read as the next request.
  if (!bodyUsed && c->buf.size() >= *length) {
    c->buf.erase(0, *length);
    bodyUsed = true;
  }
  if (!bodyUsed) close = true;
  // Whoever was refused gets no second try on the same connection.
  if (verdict != guardVerdict::pass) close = true;

  setHeader(headers, "Content-Type", reply.contentType);
  for (const auto& [name, value] : reply.headers) setHeader(headers, name, value);
  const std::string top = replyHead(reply.status, headers, reply.body.size(), close);
  const bool sent = writeAll(c->fd, top, head->method == "HEAD" ? std::string_view() : reply.body);
  return sent && !close;
}

}  // namespace

dashboardHTTP::dashboardHTTP() : wakeErr_(platform::makeWakeEvent(&wake_)) {}

dashboardHTTP::~dashboardHTTP() = default;

errorOr<int> dashboardHTTP::listen(int64_t port) {
  auto listenAt = [this](int p) { return platform::listenLoopback(p, &listener_, &port_); };
  if (wakeErr_ != 0) return error::fromErrno("eventfd", wakeErr_);
  if (port > 0 && port <= 65535 && listenAt(static_cast<int>(port)) == 0) return port_;
  if (const int failed = listenAt(0); failed != 0) return error::fromErrno("listen tcp 127.0.0.1:0", failed);
  return port_;
}

error dashboardHTTP::serve(uiServer& s) {
  if (!listener_.valid()) return error("the dashboard server has no listening socket");
  server running(s, listener_.get(), wake_.get(), port_);
  return running.run();
}

void dashboardHTTP::stop() {
  platform::wake(wake_.get());
}

}  // namespace tarn
