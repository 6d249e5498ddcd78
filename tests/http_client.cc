/*
 * Connects to a loopback port, writes a request as given and collects every reply byte into
 * HttpReply.raw until the server closes, a reply the server keeps the connection open after is
 * whole, or a deadline passes. After each receive, wholeReplyToKeep runs parse on the bytes
 * gathered so far to decide whether to stop. Once reading ends, parse fills in status, headers and
 * body. get, post and getJSON build their text with requestText and go through sendRaw, and
 * pollJSON repeats getJSON until a predicate holds. Connection and deadline failures mark the test
 * failed through gtest and still return a reply.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <thread>

#include <gtest/gtest.h>

namespace tarn::testing {
namespace {

using steadyClock = std::chrono::steady_clock;

// Without a blank line or an "HTTP/1.1 " status line, the reply keeps ok false and status 0. The
// status is the atoi of the text after the 9-byte prefix, so "HTTP/1.1 404 Not Found" gives 404. A
// header line with no colon becomes a name with an empty value. Leading spaces are trimmed from
// each value.
void parse(HttpReply& r) {
  const size_t headEnd = r.raw.find("\r\n\r\n");
  if (headEnd == std::string::npos || r.raw.compare(0, 9, "HTTP/1.1 ") != 0) return;
  r.status = std::atoi(r.raw.c_str() + 9);
  // Starts at the first header line. For "HTTP/1.1 200 OK\r\n\r\n", headEnd is 15 and at is 17, so
  // the loop adds no headers.
  size_t at = r.raw.find("\r\n") + 2;
  while (at < headEnd) {
    const size_t end = r.raw.find("\r\n", at);
    const std::string line = r.raw.substr(at, end - at);
    const size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
    at = end + 2;
  }
  r.body = r.raw.substr(headEnd + 4);
  // Cuts the body to the first message, so extra bytes after it stay only in raw. With
  // Content-Length 2 and "okHTTP/1.1 ..." after the blank line, body is "ok".
  if (auto length = r.header("Content-Length")) r.body = r.body.substr(0, std::stoul(*length));
  r.ok = true;
}

// Whether `raw` holds one whole reply after which the server keeps the
// connection open: reading on would only wait for its idle time-out. A
// reply that closes the connection is read to the close, so that anything
// sent after it is seen.
bool wholeReplyToKeep(const std::string& raw, bool head) {
  HttpReply r;
  r.raw = raw;
  parse(r);
  // Only the exact value "close" counts here, while the header name matches in any case.
  if (!r.ok || r.header("Connection") == "close") return false;
  const std::optional<std::string> length = r.header("Content-Length");
  // Without a length there is no way to tell the body's end, so reading goes on to the close or
  // the deadline.
  if (!length) return false;
  const size_t headEnd = raw.find("\r\n\r\n") + 4;
  // A HEAD reply has no body, so its head alone is whole. For a GET with a 60-byte head and
  // Content-Length 5, the reply is whole at 65 bytes.
  return raw.size() >= headEnd + (head ? 0 : std::stoul(*length));
}

}  // namespace

// The headers are scanned in the order they were sent, and the first name equal to `name` ignoring
// case wins.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

int HttpReply::responses() const {
  int n = 0;
  for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1)) {
    // A match counts only at the start of raw or right after a line break, so "HTTP/1.1 " in the
    // middle of a body line is not a response.
    if (at == 0 || raw.compare(at - 2, 2, "\r\n") == 0 || raw.compare(at - 1, 1, "\n") == 0) n++;
  }
  return n;
}

HttpReply sendRaw(int port, const std::string& request, std::chrono::milliseconds deadline) {
  HttpReply reply;
  // SOCK_CLOEXEC keeps the descriptor out of programs the test process execs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Either failure leaves an empty reply with ok false.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect 127.0.0.1:" << port << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return reply;
  }
  for (size_t at = 0; at < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
    // would end the test process.
    const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close before reading all (a refused body)
    at += static_cast<size_t>(n);
  }
  // The deadline is counted from the end of the send and covers only the wait for the reply.
  const auto until = steadyClock::now() + deadline;
  char buf[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steadyClock::now()).count();
    if (left <= 0) {
      ADD_FAILURE() << "no end of reply from port " << port << " within the deadline; got: " << reply.raw;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // The wait is bounded by the time left, so a quiet server brings the loop back to the deadline
    // check.
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, or reset once the reply was sent
    reply.raw.append(buf, static_cast<size_t>(n));
    // HEAD is recognised by the request's first five bytes.
    if (wholeReplyToKeep(reply.raw, request.compare(0, 5, "HEAD ") == 0)) break;
  }
  ::close(fd);
  // Parsing runs even on a partial reply, so callers can check ok.
  parse(reply);
  return reply;
}

std::string requestText(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headerLines, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const std::string& line : headerLines) text += line + "\r\n";
  // Callers must not also list a Content-Length for a non-empty body, or the request carries two.
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

HttpReply get(int port, const std::string& target) {
  return sendRaw(port, requestText("GET", target, {"Host: 127.0.0.1:" + std::to_string(port)}));
}

HttpReply post(int port, const std::string& target, const std::string& token, const std::string& body) {
  std::vector<std::string> lines = {"Host: 127.0.0.1:" + std::to_string(port), "Content-Type: application/json"};
  // An empty token sends no token header, so the request goes out unauthenticated.
  if (!token.empty()) lines.push_back("X-Tarn-Token: " + token);
  return sendRaw(port, requestText("POST", target, lines, body));
}

nlohmann::json getJSON(int port, const std::string& target) {
  HttpReply r = get(port, target);
  EXPECT_EQ(r.status, 200) << target << ": " << r.raw;
  // With exceptions off, an empty or malformed body gives a discarded value instead of throwing.
  return nlohmann::json::parse(r.body, nullptr, /*allow_exceptions=*/false);
}

nlohmann::json pollJSON(int port, const std::string& target, const std::function<bool(const nlohmann::json&)>& done,
                        std::chrono::milliseconds deadline) {
  const auto until = steadyClock::now() + deadline;
  nlohmann::json body;
  // Each getJSON may itself wait up to sendRaw's default, so the loop can overrun `deadline` by
  // that much.
  while (steadyClock::now() < until) {
    body = getJSON(port, target);
    if (done(body)) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // If no attempt ran, body is still JSON null.
  ADD_FAILURE() << target << " never reached the state waited for: " << body.dump();
  return body;
}

}  // namespace tarn::testing
