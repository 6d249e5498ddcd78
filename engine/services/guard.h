#pragma once

// The check every request of the dashboard passes before any route sees
// it. The server listens on the loopback address, which every local user
// and every web page the user opens can reach; the guard lets through only
// the user's own connections that name the server's own address (so a
// page of another site cannot reach it through a name that resolves to
// 127.0.0.1), and changes only with the per-run token that only the served
// page carries.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "services/http.h"

namespace tarn {

// What the guard sees of a request.
struct guardInput {
  std::string_view method;
  std::vector<std::string_view> hosts;  // every Host header, in order
  std::string_view origin;              // "" when absent
  std::string_view token;               // X-Tarn-Token, "" when absent
  bool fromOwnUser = false;             // the client's socket belongs to our user
};

enum class guardVerdict {
  pass,
  foreignHost,  // not our user, or not exactly one Host naming us
  crossOrigin,  // a change sent from another origin
  wrongToken,   // a change without the right token
};

// Host check first (with the socket owner's), then, for any method but GET
// and HEAD, Origin and token. `token` is the server's, `port` the port it
// listens on.
guardVerdict checkRequest(const guardInput& in, std::string_view token, int64_t port);

// The 403 for a verdict other than pass.
httpReply guardRefusal(guardVerdict v);

// The headers set on every reply to a request that passed the Host check.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

// Whether two tokens are equal, in time that does not depend on where they
// differ (different lengths fail at once).
bool sameToken(std::string_view a, std::string_view b);

// 24 bytes from the secure random source as 48 lower-case hex digits.
errorOr<std::string> newToken();

}  // namespace tarn
