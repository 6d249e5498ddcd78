#pragma once

// A minimal HTTP/1.1 client for tests of our loopback servers. Requests are
// written as given, header lines and all, so tests can send what a browser
// never would (a foreign Host, two Host headers, no Host at all); the reply
// is read until the server closes the connection, or, when the server
// keeps it open, until the one reply is whole.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarn::testing {

struct HttpReply {
  bool ok = false;  // a status line and headers arrived
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string raw;  // every byte the server sent

  // The value of the first header of that name (any case); nullopt when absent.
  std::optional<std::string> header(const std::string& name) const;
  // How many responses the bytes hold (counting status lines at message starts).
  int responses() const;
};

// Sends `request` as it is to 127.0.0.1:port and reads until the server
// closes the connection, a reply after which it keeps the connection open
// is whole, or `deadline` passes. A reset after the reply
// arrived still counts as its end.
HttpReply sendRaw(int port, const std::string& request,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The text of a request with the given header lines ("Name: value") and
// body; Content-Length is added when the body is not empty.
std::string requestText(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headerLines, const std::string& body = "");

// Requests as the page sends them: Host 127.0.0.1:port, and for POST the
// token (when not empty) and a JSON body.
HttpReply get(int port, const std::string& target);
HttpReply post(int port, const std::string& target, const std::string& token, const std::string& body = "");

// GET of a JSON route, expecting 200; the parsed body (discarded JSON when
// it does not parse).
nlohmann::json getJSON(int port, const std::string& target);
// Polls getJSON every 20 ms until `done` holds for the body, and returns
// that body; fails the test after `deadline` and returns the last one.
nlohmann::json pollJSON(int port, const std::string& target, const std::function<bool(const nlohmann::json&)>& done,
                        std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace tarn::testing
