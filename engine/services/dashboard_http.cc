#include "services/dashboard_http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/socket_owner.h"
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
// Connections held at once, idle ones included. Only the user's own
// connections count: another user's are closed as they are accepted.
constexpr size_t kMaxConnections = 1024;
// After the system refused a descriptor, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long a worker waits on a connection it holds for a request that has
// not arrived yet before handing the connection back.
constexpr int kLingerMs = 1;

// What an epoll event stands for: the listener, the stop signal, or the
// connection with that number. Numbers are never reused, so an event that
// comes after its connection was closed finds nothing.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;

struct connection {
  int fd = -1;
  uint64_t id = 0;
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

httpReply call(const route& r, uiServer& state, const httpRequest& req) {
  try {
    return r.handler(state, req);
  } catch (const std::exception& e) {
    return refusal(500, e.what());
  }
}

// Writes all of `parts`, waiting as long as the reader takes.
bool writeAll(int fd, std::string_view head, std::string_view body) {
  while (!head.empty() || !body.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr msg{};
    msg.msg_iov = head.empty() ? parts + 1 : parts;
    msg.msg_iovlen = head.empty() ? 1 : 2;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    size_t sent = static_cast<size_t>(n);
    const size_t fromHead = std::min(sent, head.size());
    head.remove_prefix(fromHead);
    body.remove_prefix(sent - fromHead);
  }
  return true;
}

// Every worker waits on the one epoll set and serves whatever it takes
// from it whole: it accepts a connection, asks who owns it, reads its head
// and answers, with no hand-over between threads. The listener and every
// connection are armed for one event at a time, so two workers never hold
// the same one. The thread that called serve() closes connections whose
// head is late and resumes accepting after a pause.
class server {
 public:
  server(uiServer& state, int listenFd, int wakeFd, int port)
      : state_(state), listenFd_(listenFd), wakeFd_(wakeFd), port_(port) {}
  ~server() {
    for (auto& [id, c] : conns_) ::close(c->fd);
    if (epoll_ >= 0) ::close(epoll_);
  }

  error run();

 private:
  // The thread of serve().
  void sweep(steadyClock::time_point now);
  void endAll();
  bool watch(int op, int fd, uint64_t tag, uint32_t events);

  // The workers.
  void work();
  void acceptOne(platform::socketOwners& owners);
  bool ownUser(platform::socketOwners& owners, const sockaddr_in& peer);
  connection* take(uint64_t id);
  void serveConnection(connection* c, bool fresh);
  bool readSome(connection* c);
  bool answer(connection* c, const std::optional<requestHead>& head);
  bool readBody(connection* c, size_t length, std::string& body);
  void handBack(connection* c);
  void drop(connection* c);

  uiServer& state_;
  const int listenFd_;
  const int wakeFd_;
  const int port_;
  const uid_t uid_ = ::geteuid();
  int epoll_ = -1;
  std::atomic<int> idle_{0};  // workers waiting in epoll_wait

  std::mutex mu_;
  std::unordered_map<uint64_t, std::unique_ptr<connection>> conns_;  // guarded by mu_
  uint64_t nextId_ = 2;                                               // guarded by mu_
  bool ending_ = false;                                               // guarded by mu_
  bool listening_ = true;                // the listener is armed or being served; guarded by mu_
  steadyClock::time_point resumeAt_;     // guarded by mu_
  error failed_;                         // guarded by mu_
};

bool server::watch(int op, int fd, uint64_t tag, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  return ::epoll_ctl(epoll_, op, fd, &ev) == 0;
}

error server::run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return error::fromErrno("epoll_create1", errno);
  if (!watch(EPOLL_CTL_ADD, wakeFd_, kWakeTag, EPOLLIN)) return error::fromErrno("epoll_ctl", errno);
  if (!watch(EPOLL_CTL_ADD, listenFd_, kListenTag, EPOLLIN | EPOLLONESHOT)) return error::fromErrno("epoll_ctl", errno);
  {
    workerPool pool(kWorkers, kWorkers);
    for (size_t i = 0; i < pool.size(); i++) pool.offer([this] { work(); });
    if (pool.size() == 0) return error("the dashboard server could not start a thread");

    auto swept = steadyClock::now();
    while (true) {
      bool paused;
      {
        std::lock_guard<std::mutex> lock(mu_);
        paused = !listening_;
      }
      pollfd p{wakeFd_, POLLIN, 0};
      const int n = ::poll(&p, 1, paused ? static_cast<int>(kAcceptPause.count()) : 1000);
      if (n < 0 && errno != EINTR) {
        const int failed = errno;
        std::lock_guard<std::mutex> lock(mu_);
        if (!failed_) failed_ = error::fromErrno("poll", failed);
      }
      if (n != 0) break;  // stopped, by stop() or by a worker that failed
      const auto now = steadyClock::now();
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!listening_ && now >= resumeAt_) {
          listening_ = watch(EPOLL_CTL_MOD, listenFd_, kListenTag, EPOLLIN | EPOLLONESHOT);
        }
      }
      if (now - swept >= std::chrono::seconds(1)) {
        sweep(now);
        swept = now;
      }
    }
    endAll();
  }  // the workers end with the requests they serve
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

void server::work() {
  // A netlink socket of its own: the owner question is asked by every
  // worker at once.
  platform::socketOwners owners;
  while (true) {
    epoll_event ev{};
    // One event at a time: the rest stay for the other workers.
    idle_++;
    const int n = ::epoll_wait(epoll_, &ev, 1, -1);
    idle_--;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int failed = errno;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!failed_) failed_ = error::fromErrno("epoll_wait", failed);
      }
      const uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
      return;
    }
    if (n == 0) continue;
    if (ev.data.u64 == kWakeTag) {
      // Passed on, so that every worker waiting in epoll_wait sees it.
      watch(EPOLL_CTL_MOD, wakeFd_, kWakeTag, EPOLLIN);
      return;
    }
    if (ev.data.u64 == kListenTag) {
      acceptOne(owners);
    } else if (connection* c = take(ev.data.u64)) {
      serveConnection(c, false);
    }
  }
}

bool server::ownUser(platform::socketOwners& owners, const sockaddr_in& peer) {
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_port = htons(static_cast<uint16_t>(port_));
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uid_t owner;
  return owners.owner(peer, own, &owner) == 0 && owner == uid_;
}

void server::acceptOne(platform::socketOwners& owners) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int failed = fd < 0 ? errno : 0;
  {
    // The listener is armed again before this connection is served, so
    // that the next one is accepted by another worker meanwhile.
    std::lock_guard<std::mutex> lock(mu_);
    if (ending_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0 && failed != EINTR && failed != ECONNABORTED && failed != EAGAIN) {
      // Out of descriptors or memory: the connection waits in the backlog
      // until some are given back.
      listening_ = false;
      resumeAt_ = steadyClock::now() + kAcceptPause;
    } else {
      listening_ = watch(EPOLL_CTL_MOD, listenFd_, kListenTag, EPOLLIN | EPOLLONESHOT);
      if (!listening_) resumeAt_ = steadyClock::now() + kAcceptPause;
    }
  }
  if (fd < 0) return;
  // Another user's connection is closed before a byte of it is read: it
  // takes no time of the user's own requests. (TCP_NODELAY comes from the
  // listener.)
  if (peer.sin_family != AF_INET || !ownUser(owners, peer)) {
    ::close(fd);
    return;
  }
  auto owned = std::make_unique<connection>();
  connection* c = owned.get();
  c->fd = fd;
  c->deadline = steadyClock::now() + kHeadTimeout;
  c->busy = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ending_ || conns_.size() >= kMaxConnections) {
      ::close(fd);
      return;
    }
    c->id = nextId_++;
    conns_.emplace(c->id, std::move(owned));
  }
  // A client usually sends its request with the connection: it is read
  // now, or waited for a moment, rather than after a round through the
  // epoll set.
  serveConnection(c, true);
}

connection* server::take(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = conns_.find(id);
  if (it == conns_.end() || it->second->busy) return nullptr;  // closed meanwhile
  it->second->busy = true;
  return it->second.get();
}

void server::sweep(steadyClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = conns_.begin(); it != conns_.end();) {
    connection* c = it->second.get();
    if (!c->busy && c->deadline <= now) {
      ::close(c->fd);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void server::endAll() {
  std::lock_guard<std::mutex> lock(mu_);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listenFd_, nullptr);
  ending_ = true;
  for (auto it = conns_.begin(); it != conns_.end();) {
    connection* c = it->second.get();
    if (c->busy) {
      // A worker waiting for the rest of a body gives up; a reply under
      // way is still written.
      ::shutdown(c->fd, SHUT_RD);
      ++it;
    } else {
      ::close(c->fd);
      it = conns_.erase(it);
    }
  }
}

void server::drop(connection* c) {
  std::lock_guard<std::mutex> lock(mu_);
  ::close(c->fd);
  conns_.erase(c->id);
}

void server::handBack(connection* c) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ending_) {
    ::close(c->fd);
    conns_.erase(c->id);
    return;
  }
  c->busy = false;
  // Armed under the lock, so that the sweep, which closes idle connections
  // under it, never sees the descriptor half handed back.
  if (!watch(c->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, c->id, EPOLLIN | EPOLLONESHOT)) {
    ::close(c->fd);
    conns_.erase(c->id);
    return;
  }
  c->watched = true;
}

// Reads what has arrived; false when the client closed the connection or
// it failed.
bool server::readSome(connection* c) {
  char chunk[16384];
  while (headEnd(c->buf) == std::string::npos && c->buf.size() <= kMaxRequestHead) {
    const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      c->buf.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

void server::serveConnection(connection* c, bool fresh) {
  bool mayWait = fresh;
  while (true) {
    if (!readSome(c)) {
      drop(c);
      return;
    }
    const size_t end = headEnd(c->buf);
    if (end == std::string::npos && c->buf.size() <= kMaxRequestHead) {
      // The first request of a new connection, and the next one of a
      // client that keeps its connection busy, are waited for a moment,
      // once, by the worker that holds the connection, without a round
      // through the epoll set and a second worker; only while another
      // worker is free to take whatever else arrives.
      pollfd p{c->fd, POLLIN, 0};
      if (!mayWait || idle_ == 0 || ::poll(&p, 1, kLingerMs) != 1) break;
      mayWait = false;
      continue;
    }
    std::optional<requestHead> head;
    if (end != std::string::npos) {
      head = parseHead(std::string_view(c->buf).substr(0, end));
      c->buf.erase(0, end);
    }
    if (!answer(c, head)) {
      drop(c);
      return;
    }
    c->deadline = steadyClock::now() + kHeadTimeout;
    mayWait = true;
  }
  handBack(c);
}

bool server::readBody(connection* c, size_t length, std::string& body) {
  const size_t have = std::min(length, c->buf.size());
  body.assign(c->buf, 0, have);
  c->buf.erase(0, have);
  while (body.size() < length) {
    pollfd p{c->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kBodyPauseMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const size_t at = body.size();
    body.resize(length);
    const ssize_t n = ::recv(c->fd, body.data() + at, length - at, 0);
    body.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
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
          if (c->buf.size() < *length && sameHeaderName(head->value("Expect"), "100-continue") &&
              !writeAll(c->fd, "HTTP/1.1 100 Continue\r\n\r\n", {})) {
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

dashboardHTTP::dashboardHTTP() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

dashboardHTTP::~dashboardHTTP() = default;

errorOr<int> dashboardHTTP::listen(int64_t port) {
  auto listenAt = [this](int p) -> int {
    platform::uniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    // SO_REUSEADDR only: with SO_REUSEPORT a second server would bind the
    // same port and the kernel would split the connections between them.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections take it from here: a reply's last segment is
    // never held back for the client's acknowledgement.
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    if (::listen(fd.get(), SOMAXCONN) != 0) return errno;
    socklen_t length = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return errno;
    port_ = ntohs(addr.sin_port);
    listener_ = std::move(fd);
    return 0;
  };
  if (!wake_.valid()) return error::fromErrno("eventfd", errno);
  if (port > 0 && port <= 65535 && listenAt(static_cast<int>(port)) == 0) return port_;
  if (const int failed = listenAt(0); failed != 0) return error::fromErrno("listen tcp 127.0.0.1:0", failed);
  return port_;
}

error dashboardHTTP::serve(uiServer& state) {
  if (!listener_.valid()) return error("the dashboard server has no listening socket");
  server running(state, listener_.get(), wake_.get(), port_);
  return running.run();
}

void dashboardHTTP::stop() {
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

}  // namespace tarn
