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
  std::string_view path;                // without the query
  // The browser's Sec-Fetch-Site, -Mode and -Dest; "" when absent (not a
  // browser, or one too old to send them).
  std::string_view fetchSite;
  std::string_view fetchMode;
  std::string_view fetchDest;
};

enum class guardVerdict {
  pass,
  foreignHost,  // not our user, or not exactly one Host naming us
  crossOrigin,  // a change sent from another origin
  crossSite,    // a browser sent it for a page of another site
  wrongToken,   // a change without the right token
};

// Host check first (with the socket owner's), then where the browser says
// the request comes from, then, for any method but GET and HEAD, Origin and
// token. `token` is the server's, `port` the port it
// listens on.
guardVerdict checkRequest(const guardInput& in, std::string_view token, int64_t port);

// The 403 for a verdict other than pass.
httpReply guardRefusal(guardVerdict v);

// The headers set on every reply to a request that passed the Host check.
// Their policy allows no script; the page's reply replaces it with one
// naming the nonce of that reply's script elements.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

// The Content-Security-Policy: scripts only with `scriptNonce`, none at
// all when it is empty.
std::string contentSecurityPolicy(std::string_view scriptNonce);

// Whether two tokens are equal, in time that does not depend on where they
// differ (different lengths fail at once).
bool sameToken(std::string_view a, std::string_view b);

// 24 bytes from the secure random source as 48 lower-case hex digits.
errorOr<std::string> newToken();

// 16 bytes from the secure random source as 32 lower-case hex digits: a
// script nonce, drawn for every reply of the page.
errorOr<std::string> newNonce();

}  // namespace tarn
