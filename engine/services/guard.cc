#include "services/guard.h"

#include <openssl/crypto.h>

#include "platform/random.h"

namespace tarn {

guardVerdict checkRequest(const guardInput& in, std::string_view token, int64_t port) {
  const std::string portText = std::to_string(port);
  const bool ownHost = in.hosts.size() == 1 &&
                       (in.hosts[0] == "127.0.0.1:" + portText || in.hosts[0] == "localhost:" + portText);
  if (!in.fromOwnUser || !ownHost) return guardVerdict::foreignHost;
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
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  };
  return kHeaders;
}

bool sameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

errorOr<std::string> newToken() {
  unsigned char bytes[24];
  if (const int rc = platform::secureRandom(bytes, sizeof bytes); rc != 0) {
    return error::fromErrno("getrandom", rc);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

}  // namespace tarn
