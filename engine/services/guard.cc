#include "services/guard.h"

#include <openssl/crypto.h>

#include "platform/random.h"

namespace tarn {
namespace {

// A page of another site reaches us through <img>, <script> or a form as
// easily as the user does, and every GET may start work (a scan, the
// thumbnailer) or tell listed files from others. The one request such a
// page may send is the top-level navigation to the dashboard itself: a
// link that opens it.
bool fromAnotherSite(const guardInput& in) {
  if (in.fetchSite != "cross-site" && in.fetchSite != "same-site") return false;
  const bool openingThePage = (in.method == "GET" || in.method == "HEAD") && in.path == "/" &&
                              in.fetchMode == "navigate" && in.fetchDest == "document";
  return !openingThePage;
}

}  // namespace

guardVerdict checkRequest(const guardInput& in, std::string_view token, int64_t port) {
  const std::string portText = std::to_string(port);
  const bool ownHost = in.hosts.size() == 1 &&
                       (in.hosts[0] == "127.0.0.1:" + portText || in.hosts[0] == "localhost:" + portText);
  if (!in.fromOwnUser || !ownHost) return guardVerdict::foreignHost;
  if (fromAnotherSite(in)) return guardVerdict::crossSite;
  if (in.method == "GET" || in.method == "HEAD") return guardVerdict::pass;
  if (!in.origin.empty() && in.origin != "http://" + std::string(in.hosts[0])) return guardVerdict::crossOrigin;
  if (!sameToken(in.token, token)) return guardVerdict::wrongToken;
  return guardVerdict::pass;
}

httpReply guardRefusal(guardVerdict v) {
  switch (v) {
    case guardVerdict::foreignHost:
      return refusal(403, "tarn only answers on its own loopback address");
    case guardVerdict::crossOrigin:
      return refusal(403, "cross-origin request refused");
    case guardVerdict::crossSite:
      return refusal(403, "cross-site request refused");
    case guardVerdict::wrongToken:
    case guardVerdict::pass:
      break;
  }
  return refusal(403, "missing or wrong token");
}

const std::vector<std::pair<std::string, std::string>>& securityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> kHeaders = {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy", contentSecurityPolicy("")},
  };
  return kHeaders;
}

std::string contentSecurityPolicy(std::string_view scriptNonce) {
  std::string policy = "default-src 'none'; ";
  if (!scriptNonce.empty()) policy += "script-src 'nonce-" + std::string(scriptNonce) + "'; ";
  // The page's own style elements and the style attributes its scripts set.
  return policy +
         "style-src 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

bool sameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

errorOr<std::string> randomHex(size_t n) {
  unsigned char bytes[32];
  if (const int rc = platform::secureRandom(bytes, n); rc != 0) {
    return error::fromErrno("getrandom", rc);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

}  // namespace

errorOr<std::string> newToken() { return randomHex(24); }

errorOr<std::string> newNonce() { return randomHex(16); }

}  // namespace tarn
