#include "services/dashboard_http.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/procs.h"
#include "platform/ready_poller.h"
#include "platform/socket_owner.h"
#include "platform/tcp.h"
#include "runtime/task_group.h"
#include "services/guard.h"
#include "services/http_wire.h"
#include "services/routes.h"

namespace tarn {
namespace {

using steadyClock = std::chrono::steady_clock;

// A request head must arrive within this long of the connection being
// ready for it, a body must not pause longer between two reads, and a
// reply must not wait longer for its reader to make room: a client that
// stops reading holds its connection no longer than a slow head does.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
constexpr int kBodyPauseMs = 10000;
constexpr auto kReplyPause = std::chrono::seconds(10);
// The largest body read; the routes decode at most that much.
constexpr size_t kBodyCap = 1 << 20;
// A free holds its worker for minutes and a thumbnail for a second or two;
// the rest of the pool keeps the page's polls answered meanwhile.
constexpr int kWorkers = 16;
// At most one waiting worker per processor: each more only adds wake-ups
// (a ready report wakes waiters in turn); the rest of the pool is parked
// and joins when none is left waiting.
const int kWaiters = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, kWorkers);
// Connections held at once, idle ones included. Only the user's own
// connections count: another user's are closed as they are accepted.
constexpr size_t kMaxConnections = 1024;
// After the system refused a descriptor, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long a worker waits on a connection it holds for a request that has
// not arrived yet before handing the connection back.
constexpr int kLingerMs = 1;

// What a ready report stands for: the listener, the stop signal, or the
// connection with that number. Numbers are never reused, so an event that
// comes after its connection was closed finds nothing.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;

// One client connection. While it waits for its next request, or for room
// to send the rest of a reply, it sits in the server's table of waiting
// connections; while a worker serves it, that worker alone holds it.
struct connection {
  explicit connection(std::atomic<size_t>& open) : open_(open) { open_++; }
  ~connection() { open_--; }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  platform::uniqueFd fd;
  uint64_t id = 0;  // given when it first waits
  std::string buf;  // read and not yet used
  // What the socket has not taken yet of the replies. While it holds
  // anything, no further request is read: a client that pipelines
  // requests and does not read the replies has at most one waiting here.
  std::string out;
  bool closing = false;  // ends once `out` is sent
  // When it is given up: its head is late, or its reader made no room
  // for that long.
  steadyClock::time_point deadline;
  bool watched = false;  // added to the ready set

 private:
  std::atomic<size_t>& open_;
};

using heldConnection = std::unique_ptr<connection>;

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

httpReply call(const route& r, uiServer& state, const httpRequest& req) {
  try {
    return r.handler(state, req);
  } catch (const std::exception& e) {
    return refusal(500, e.what());
  }
}

// Every worker waits on the one ready set and serves whatever it takes
// from it: it accepts a connection, asks who owns it, reads its head
// and answers, with no hand-over between threads. A worker never waits for
// a reader: what the socket does not take of a reply goes back to the
// ready set with its connection, armed for room to write, and the worker
// that takes its report sends on. The listener is reported for as long as
// connections wait on it, so that several workers accept at once; a
// waiting connection is armed for one report, so that two workers never
// hold it. Workers beyond one per processor are parked until every
// waiting one is busy. The thread that called serve() closes connections
// whose head is late or whose reader made no room for too long, and
// resumes accepting after a pause.
class server {
 public:
  server(uiServer& state, int listenFd, int wakeFd, int port)
      : state_(state), listenFd_(listenFd), wakeFd_(wakeFd), port_(port) {}

  error run();

 private:
  // The thread of serve().
  void sweep(steadyClock::time_point now);
  void endAll();

  // The workers.
  void work();
  bool startWaiting();
  bool park();
  void tookReport();
  void acceptOne(platform::socketOwners& owners);
  bool ownUser(platform::socketOwners& owners, const platform::tcpEnd& peer);
  heldConnection take(uint64_t id);
  void serveConnection(heldConnection c, bool fresh);
  bool readSome(connection& c);
  bool answer(connection& c, const std::optional<requestHead>& head);
  bool readBody(connection& c, size_t length, std::string& body);
  bool write(connection& c, std::vector<std::pair<std::string, std::string>> headers, const httpReply& reply,
             bool close, bool withBody);
  bool send(connection& c, std::string_view head, std::string_view body);
  bool sendWaiting(connection& c);
  void handBack(heldConnection c, platform::readyFor what);

  uiServer& state_;
  const int listenFd_;
  const int wakeFd_;
  const int port_;
  const uint32_t uid_ = platform::effectiveUserId();
  platform::readyPoller ready_;
  std::atomic<int> idleWorkers_{0};  // workers waiting for a ready report
  std::atomic<int> parked_{0};       // workers parked, or about to be
  std::atomic<size_t> open_{0};      // connections open, waiting or served
  std::atomic<bool> ending_{false};  // set under mu_

  std::mutex mu_;
  std::unordered_map<uint64_t, heldConnection> waiting_;  // guarded by mu_
  uint64_t nextId_ = 2;                                   // guarded by mu_
  bool listening_ = true;             // the listener is in the ready set; guarded by mu_
  steadyClock::time_point resumeAt_;  // guarded by mu_
  error failed_;                      // guarded by mu_

  std::mutex parkMu_;
  std::condition_variable unparked_;
  int unparks_ = 0;  // parked workers asked to wait for reports again; guarded by parkMu_
};

error server::run() {
  if (const int rc = ready_.open()) return error::fromErrno("epoll_create1", rc);
  if (const int rc = ready_.watchNumber(wakeFd_, kWakeTag, false)) return error::fromErrno("epoll_ctl", rc);
  if (const int rc = ready_.watchNumber(listenFd_, kListenTag, false)) return error::fromErrno("epoll_ctl", rc);
  {
    taskGroup workers;
    int started = 0;
    while (started < kWorkers && workers.tryStart([this] { work(); })) started++;
    if (started == 0) return error("the dashboard server could not start a thread");

    auto swept = steadyClock::now();
    while (true) {
      bool paused;
      {
        std::lock_guard<std::mutex> lock(mu_);
        paused = !listening_;
      }
      const int rc = platform::waitReadable(wakeFd_, paused ? static_cast<int>(kAcceptPause.count()) : 1000);
      if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!failed_) failed_ = error::fromErrno("poll", rc);
      }
      // A signal that cuts the wait short is not a stop: serving goes on.
      if (rc != ETIMEDOUT && rc != EINTR) break;  // stopped, by stop() or by a worker that failed
      const auto now = steadyClock::now();
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!listening_ && now >= resumeAt_ && !ending_) {
          listening_ = ready_.watchNumber(listenFd_, kListenTag, false) == 0;
          if (!listening_) resumeAt_ = now + kAcceptPause;
        }
      }
      if (now - swept >= std::chrono::seconds(1)) {
        sweep(now);
        swept = now;
      }
    }
    endAll();
    // The workers end with the requests they serve; one that failed ends
    // the server's run with its error.
    for (taskFailure& f : workers.wait()) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!failed_) failed_ = std::move(f.err);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

void server::work() {
  // A netlink socket of its own: the owner question is asked by every
  // worker at once.
  platform::socketOwners owners;
  while (true) {
    if (!startWaiting()) {
      if (!park()) return;
      continue;
    }
    // One report at a time: the rest stay for the other workers.
    uint64_t tag = 0;
    bool got = false;
    const int rc = ready_.waitOne(-1, &tag, &got);
    tookReport();
    if (rc != 0) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!failed_) failed_ = error::fromErrno("epoll_wait", rc);
      }
      platform::wake(wakeFd_);
      return;
    }
    if (!got) continue;
    if (tag == kWakeTag) {
      // Passed on, so that every worker waiting for a report sees it.
      ready_.rewatchNumber(wakeFd_, kWakeTag, false);
      return;
    }
    if (tag == kListenTag) {
      acceptOne(owners);
    } else if (heldConnection c = take(tag)) {
      serveConnection(std::move(c), false);
    }
  }
}

// Counts this worker among those waiting for a report, unless enough are.
bool server::startWaiting() {
  int waiting = idleWorkers_;
  while (waiting < kWaiters) {
    if (idleWorkers_.compare_exchange_weak(waiting, waiting + 1)) return true;
  }
  return false;
}

// Waits, out of the ready set, until no worker is left waiting in it;
// false when the server ends meanwhile.
bool server::park() {
  // Counted before the waiting workers are looked at again, and the last
  // waiter to take a report looks at this count after it stopped waiting:
  // one of the two sees the other, so a parked worker is never forgotten.
  parked_++;
  if (idleWorkers_ < kWaiters) {
    parked_--;
    return true;
  }
  std::unique_lock<std::mutex> lock(parkMu_);
  unparked_.wait(lock, [this] { return unparks_ > 0 || ending_; });
  parked_--;
  if (ending_) return false;
  unparks_--;
  return true;
}

void server::tookReport() {
  if (--idleWorkers_ == 0 && parked_ > 0) {
    std::lock_guard<std::mutex> lock(parkMu_);
    unparks_++;
    unparked_.notify_one();
  }
}

bool server::ownUser(platform::socketOwners& owners, const platform::tcpEnd& peer) {
  uid_t owner;
  return owners.owner(peer, platform::loopbackEnd(port_), &owner) == 0 && owner == uid_;
}

void server::acceptOne(platform::socketOwners& owners) {
  platform::uniqueFd fd;
  platform::tcpEnd peer;
  // EAGAIN: another worker took the connection first.
  const int failed = platform::acceptConnection(listenFd_, &fd, &peer);
  if (failed != 0 && failed != EINTR && failed != ECONNABORTED && failed != EAGAIN) {
    // Out of descriptors or memory: the listener, which would stay ready,
    // is put aside and the connection waits in the backlog until some are
    // given back.
    std::lock_guard<std::mutex> lock(mu_);
    if (listening_ && !ending_) {
      ready_.unwatch(listenFd_);
      listening_ = false;
      resumeAt_ = steadyClock::now() + kAcceptPause;
    }
  }
  // A client that is not IPv4 was closed as it was accepted.
  if (failed != 0) return;
  // Another user's connection is closed before a byte of it is read: it
  // takes no time of the user's own requests.
  if (!ownUser(owners, peer)) return;
  if (ending_ || open_ >= kMaxConnections) return;
  auto c = std::make_unique<connection>(open_);
  c->fd = std::move(fd);
  c->deadline = steadyClock::now() + kHeadTimeout;
  // A client usually sends its request with the connection: it is read
  // now, or waited for a moment, rather than after a round through the
  // ready set.
  serveConnection(std::move(c), true);
}

heldConnection server::take(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = waiting_.find(id);
  if (it == waiting_.end()) return nullptr;  // closed meanwhile
  heldConnection c = std::move(it->second);
  waiting_.erase(it);
  return c;
}

void server::sweep(steadyClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second->deadline <= now) {
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

void server::endAll() {
  std::lock_guard<std::mutex> lock(mu_);
  if (listening_) ready_.unwatch(listenFd_);
  listening_ = false;
  ending_ = true;
  {
    std::lock_guard<std::mutex> parking(parkMu_);
    unparked_.notify_all();
  }
  // Connections waiting for a request or for room to send are closed
  // here, whatever they hold; one a worker holds is closed by it once the
  // request it serves is answered, and one waiting for the rest of a body
  // gives up, as the wake event says.
  waiting_.clear();
}

// Puts the connection back in the ready set: for its next request, or for
// room to send the rest of a reply or the next one.
void server::handBack(heldConnection c, platform::readyFor what) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ending_) return;
  // Armed under the lock, so that a worker that takes its report finds it
  // among the waiting connections.
  if (c->id == 0) c->id = nextId_++;
  const int fd = c->fd.get();
  if ((c->watched ? ready_.rewatchNumber(fd, c->id, /*once=*/true, what)
                  : ready_.watchNumber(fd, c->id, /*once=*/true, what)) != 0) {
    return;
  }
  c->watched = true;
  const uint64_t id = c->id;
  waiting_.emplace(id, std::move(c));
}

// Reads what has arrived; false when the client closed the connection or
// it failed.
bool server::readSome(connection& c) {
  char chunk[16384];
  while (headEnd(c.buf) == std::string::npos && c.buf.size() < kMaxRequestHead) {
    size_t got = 0;
    const int rc = platform::receive(c.fd.get(), chunk, sizeof chunk, &got);
    if (rc == 0 && got > 0) {
      c.buf.append(chunk, got);
      continue;
    }
    return rc == EAGAIN;
  }
  return true;
}

void server::serveConnection(heldConnection c, bool fresh) {
  bool mayWait = fresh;
  // A connection that waited for room sends what it holds before anything
  // else.
  bool replied = !c->out.empty();
  if (replied && !sendWaiting(*c)) return;
  bool answered = false;  // in this turn
  bool forRoom = false;
  // A stop ends serving between two requests: a client that keeps its
  // worker busy does not hold the stop up.
  while (!ending_) {
    if (replied) {
      // The next request is read once the last reply is all sent; until
      // then the connection waits for room, without its worker.
      if (!c->out.empty()) {
        forRoom = true;
        break;
      }
      if (c->closing) return;
      replied = false;
      // Requests sent together take a turn each, answered once the socket
      // has room for the reply: a client that pipelines hundreds holds a
      // worker no longer than one that sends one, and its replies wait in
      // the socket rather than here.
      if (answered && headEnd(c->buf) != std::string::npos) {
        forRoom = true;
        break;
      }
      c->deadline = steadyClock::now() + kHeadTimeout;
    }
    if (!readSome(*c)) return;
    const size_t end = headEnd(c->buf);
    // Reads come in chunks that can pass the cap: a head is measured by
    // where it ends, or, while its end has not come, by what has.
    const bool tooLong = end == std::string::npos ? c->buf.size() >= kMaxRequestHead : end > kMaxRequestHead;
    if (end == std::string::npos && !tooLong) {
      // The first request of a new connection, and the next one of a
      // client that keeps its connection busy, are waited for a moment,
      // once, by the worker that holds the connection, without a round
      // through the ready set and a second worker; only while another
      // worker is free to take whatever else arrives.
      if (!mayWait || idleWorkers_ == 0 || platform::waitReadable(c->fd.get(), kLingerMs) != 0) break;
      mayWait = false;
      continue;
    }
    std::optional<requestHead> head;
    if (!tooLong) {
      head = parseHead(std::string_view(c->buf).substr(0, end));
      c->buf.erase(0, end);
    }
    if (!answer(*c, head)) return;
    replied = answered = true;
    mayWait = true;
  }
  handBack(std::move(c), forRoom ? platform::readyFor::writing : platform::readyFor::reading);
}

bool server::readBody(connection& c, size_t length, std::string& body) {
  const size_t have = std::min(length, c.buf.size());
  body.assign(c.buf, 0, have);
  c.buf.erase(0, have);
  while (body.size() < length) {
    // A stop ends the wait: the body is given up.
    const int ready = platform::waitReadableUnless(c.fd.get(), wakeFd_, kBodyPauseMs);
    if (ready == EINTR) continue;
    if (ready != 0) return false;
    const size_t at = body.size();
    body.resize(length);
    size_t got = 0;
    const int rc = platform::receive(c.fd.get(), body.data() + at, length - at, &got);
    body.resize(at + got);
    if ((rc == 0 && got == 0) || (rc != 0 && rc != EAGAIN)) return false;
  }
  return true;
}

// Sends `head` and `body` after what waits already, as far as the socket
// takes them now; the rest waits in the connection. False when the
// connection failed.
bool server::send(connection& c, std::string_view head, std::string_view body) {
  if (!c.out.empty()) {
    c.out.append(head).append(body);
    return sendWaiting(c);
  }
  size_t sent = 0;
  if (platform::sendNow(c.fd.get(), head, body, &sent) != 0) return false;
  if (sent < head.size()) {
    c.out.append(head.substr(sent)).append(body);
  } else {
    c.out.append(body.substr(sent - head.size()));
  }
  c.deadline = steadyClock::now() + kReplyPause;
  return true;
}

// Sends what waits in the connection, as far as the socket takes it now.
bool server::sendWaiting(connection& c) {
  size_t sent = 0;
  if (platform::sendNow(c.fd.get(), c.out, {}, &sent) != 0) return false;
  if (sent == 0) return true;
  c.deadline = steadyClock::now() + kReplyPause;
  c.out.erase(0, sent);
  // An idle connection keeps no room for a reply it has sent.
  if (c.out.empty()) c.out.shrink_to_fit();
  return true;
}

// Answers one request: false when the connection has failed or must end
// at once; otherwise the reply is sent or waits in the connection, which
// ends after it when `closing`.
bool server::answer(connection& c, const std::optional<requestHead>& head) {
  std::optional<size_t> length;
  if (head) length = bodyLength(*head);
  if (!length) {
    // No head within the limit, a head that does not parse, or a body whose
    // end cannot be known before it is read: nothing after it can be
    // trusted to start a request. The refusal carries the headers every
    // other reply does.
    return write(c, securityHeaders(), badRequest(), /*close=*/true, /*withBody=*/true);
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
  const guardVerdict verdict = checkRequest(in, state_.token, state_.port);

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
          if (c.buf.size() < *length && sameHeaderName(head->value("Expect"), "100-continue") &&
              !send(c, "HTTP/1.1 100 Continue\r\n\r\n", {})) {
            return false;
          }
          if (!readBody(c, *length, req.body)) return false;
          bodyUsed = true;
          reply = call(*r, state_, req);
        }
      } else {
        reply = call(*r, state_, req);
      }
    }
  }
  // A body that arrived whole with its head is passed over when the route
  // did not read it, and the connection stays in step; one that did not
  // must never read as the next request.
  if (!bodyUsed && c.buf.size() >= *length) {
    c.buf.erase(0, *length);
    bodyUsed = true;
  }
  if (!bodyUsed) close = true;
  // Whoever was refused gets no second try on the same connection.
  if (verdict != guardVerdict::pass) close = true;

  return write(c, std::move(headers), reply, close, /*withBody=*/head->method != "HEAD");
}

// Sends `reply` with `headers` before its own, which replace any of the
// same name; with `close`, the connection ends once it is sent.
bool server::write(connection& c, std::vector<std::pair<std::string, std::string>> headers, const httpReply& reply,
                   bool close, bool withBody) {
  setHeader(headers, "Content-Type", reply.contentType);
  for (const auto& [name, value] : reply.headers) setHeader(headers, name, value);
  const std::string top = replyHead(reply.status, headers, reply.body.size(), close);
  c.closing = close;
  return send(c, top, withBody ? std::string_view(reply.body) : std::string_view());
}

}  // namespace

dashboardHTTP::dashboardHTTP() : wakeFailed_(platform::makeWakeEvent(&wake_)) {}

dashboardHTTP::~dashboardHTTP() = default;

errorOr<int> dashboardHTTP::listen(int64_t port) {
  if (wakeFailed_ != 0) return error::fromErrno("eventfd", wakeFailed_);
  if (port > 0 && port <= 65535 && platform::listenLoopback(static_cast<int>(port), &listener_, &port_) == 0) {
    return port_;
  }
  if (const int failed = platform::listenLoopback(0, &listener_, &port_); failed != 0) {
    return error::fromErrno("listen tcp 127.0.0.1:0", failed);
  }
  return port_;
}

error dashboardHTTP::serve(uiServer& state) {
  if (!listener_.valid()) return error("the dashboard server has no listening socket");
  server running(state, listener_.get(), wake_.get(), port_);
  return running.run();
}

void dashboardHTTP::stop() { platform::wake(wake_.get()); }

}  // namespace tarn
