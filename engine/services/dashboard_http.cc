#include "services/dashboard_http.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "platform/socket_owner.h"
#include "services/guard.h"
#include "services/routes.h"
#include "services/thread_group.h"

namespace tarn {
namespace {

// Every connection gets a thread to itself at once: a free holds its request
// open for minutes, which would starve a fixed pool while the page keeps
// polling. Threads that served a connection wait a while for the next one
// before they end: starting a thread costs more than a whole poll of
// /api/scan (its stack is mapped and unmapped again).
class connectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_ > 0) {
        idle_--;  // that thread is spoken for
        jobs_.push_back(std::move(fn));
        wake_.notify_one();
        return;
      }
    }
    if (!threads_.start([this, fn] { serve(fn); })) fn();  // no thread to be had: serve it here
  }

  // Waits until every connection has been served and every thread ended.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
    }
    wake_.notify_all();
    threads_.wait();
  }

 private:
  static constexpr auto kIdle = std::chrono::seconds(10);

  void serve(std::function<void()> job) {
    while (true) {
      try {
        job();
      } catch (...) {
        // The library closes the connection; the server goes on.
      }
      std::unique_lock<std::mutex> lock(mu_);
      idle_++;
      wake_.wait_for(lock, kIdle, [this] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) {
        idle_--;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  threadGroup threads_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_: each waits for a thread counted in idle_
  int idle_ = 0;                            // guarded by mu_: threads waiting for a connection, less those spoken for
  bool closing_ = false;                    // guarded by mu_
};

void setHeader(httplib::Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);
  res.set_header(name, value);
}

void send(httplib::Response& res, httpReply reply) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) setHeader(res, name, value);
  setHeader(res, "Content-Type", reply.contentType);
  res.body = std::move(reply.body);  // a report can be large: moved, not copied
}

// Whether the client's end of the connection belongs to the user running
// the server; an owner that cannot be found counts as another user.
bool fromOwnUser(const httplib::Request& req) {
  uid_t owner;
  return platform::tcpSocketOwner(req.remote_addr, req.remote_port, req.local_addr, req.local_port, &owner) == 0 &&
         owner == ::geteuid();
}

httpReply call(const route& r, uiServer& s, const httplib::Request& req) {
  httpRequest in{req.method, req.path, {req.params.begin(), req.params.end()}, req.body};
  try {
    return r.handler(s, in);
  } catch (const std::exception& e) {
    return refusal(500, e.what());
  }
}

// Runs before the library reads any body: the guard, then the route
// table. A route that reads its body is left to the library, which reads
// it within the payload limit and hands it to the POST handler below.
httplib::Server::HandlerResponse preRoute(uiServer& s, const httplib::Request& req, httplib::Response& res) {
  using handled = httplib::Server::HandlerResponse;
  auto& incoming = const_cast<httplib::Request&>(req);
  // Replies here are whole; a Range header must not cut them.
  incoming.ranges.clear();
  // On loopback, compressing a reply costs far more time than sending it
  // as it is: Brotli at the library's level held the page 200 ms before its
  // first byte. Without the header the library leaves every reply plain.
  incoming.headers.erase("Accept-Encoding");

  guardInput in;
  in.method = req.method;
  const auto hosts = req.headers.equal_range("Host");
  for (auto it = hosts.first; it != hosts.second; ++it) in.hosts.push_back(it->second);
  const std::string origin = req.get_header_value("Origin");
  const std::string token = req.get_header_value("X-Tarn-Token");
  in.origin = origin;
  in.token = token;
  in.fromOwnUser = fromOwnUser(req);
  const guardVerdict verdict = checkRequest(in, s.token, s.port);
  if (verdict == guardVerdict::foreignHost) {
    send(res, guardRefusal(verdict));  // before the security headers: a stranger gets none
    return handled::Handled;
  }
  for (const auto& [name, value] : securityHeaders()) setHeader(res, name, value);
  if (verdict != guardVerdict::pass) {
    send(res, guardRefusal(verdict));
    return handled::Handled;
  }

  const route* r = findRoute(req.path);
  if (r == nullptr) {
    send(res, refusal(404, "404 page not found"));
    return handled::Handled;
  }
  if (!answers(*r, req.method)) {
    httpReply reply = refusal(405, "Method Not Allowed");
    reply.headers.emplace_back("Allow", allowedMethods(*r));
    send(res, std::move(reply));
    return handled::Handled;
  }
  // A request without Content-Length or Transfer-Encoding has no body;
  // asking the library to read one would wait for the connection to end.
  const bool framed = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  if (r->bodyLimit > 0 && framed) return handled::Unhandled;
  send(res, call(*r, s, req));
  return handled::Handled;
}

}  // namespace

dashboardHTTP::dashboardHTTP() : http_(std::make_unique<httplib::Server>()) {}

dashboardHTTP::~dashboardHTTP() = default;

errorOr<int> dashboardHTTP::listen(int64_t port) {
  // The library's own options add SO_REUSEPORT, with which a second server
  // binds the same port and the kernel splits the connections between them.
  http_->set_socket_options([this](int fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    listenFd_ = fd;
  });
  http_->set_tcp_nodelay(true);
  int bound = -1;
  if (port > 0 && port <= 65535 && http_->bind_to_port("127.0.0.1", static_cast<int>(port))) {
    bound = static_cast<int>(port);
  } else {
    errno = 0;
    bound = http_->bind_to_any_port("127.0.0.1");
  }
  if (bound < 0) {
    if (errno == 0) return error("listen tcp 127.0.0.1:0: no port can be had");
    return error::fromErrno("listen tcp 127.0.0.1:0", errno);
  }
  // The library listens with a backlog of 5, which stalls a burst of
  // connections for a second each; the kernel takes a second listen as a
  // new backlog.
  ::listen(listenFd_, SOMAXCONN);
  return bound;
}

error dashboardHTTP::serve(uiServer& s) {
  http_->new_task_queue = [] { return new connectionThreads(); };
  // One request per connection: the guard refuses before a body is read,
  // and a body left in the connection must never read as the next request.
  http_->set_keep_alive_max_count(1);
  http_->set_keep_alive_timeout(10);
  http_->set_read_timeout(10, 0);
  // A reply is written however slowly the page reads it.
  http_->set_write_timeout(24 * 60 * 60, 0);
  http_->set_payload_max_length(1 << 20);
  http_->set_pre_routing_handler(
      [&s](const httplib::Request& req, httplib::Response& res) { return preRoute(s, req, res); });
  http_->Post(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    const route* r = findRoute(req.path);  // the pre-routing handler found it
    send(res, r != nullptr ? call(*r, s, req) : refusal(404, "404 page not found"));
  });
  // A body past the payload limit, or one that cannot be read, is a bad
  // request like any body that does not decode.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413 || (res.status == 400 && res.body.empty())) {
          send(res, badRequest());
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  serving_ = true;
  const bool stoppedCleanly = http_->listen_after_bind();
  serving_ = false;
  if (!stoppedCleanly) return error("the dashboard server stopped accepting connections");
  return {};
}

void dashboardHTTP::stop() {
  // The library ignores a stop that comes before it has started serving.
  while (serving_ && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

}  // namespace tarn
