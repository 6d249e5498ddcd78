/*
 * Table tests of checkRequest, guardRefusal and newToken. basicInput builds a guardInput with the
 * path and the Sec-Fetch fields left empty, so the first table is decided by owner, Host, Origin
 * and token alone; the second table fills those fields to show which requests a page of another
 * site may send. Each table also pins the order of the checks: a request that fails two of them
 * reports the earlier one.
 */
#include "services/guard.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

// The request fields that most cases set; the Sec-Fetch ones stay absent.
struct basicInput {
  // Views only; every string they point at is a literal or a local of the test that outlives each
  // call.
  std::string_view method;
  std::vector<std::string_view> hosts;
  std::string_view origin;
  std::string_view token;
  bool fromOwnUser = false;

  // Path and Sec-Fetch fields stay "", so fromAnotherSite returns false and never decides these
  // cases.
  guardInput full() const {
    guardInput in;
    in.method = method;
    in.hosts = hosts;
    in.origin = origin;
    in.token = token;
    in.fromOwnUser = fromOwnUser;
    return in;
  }
};

// 48 hex digits, the length newToken produces, so the other-token case differs in content only.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Guard, HostOwnerOriginAndTokenInThatOrder) {
  const std::string_view ok = "127.0.0.1:7400";
  // One digit longer: sameToken refuses on length before comparing any byte.
  const std::string longToken = std::string(kToken) + "0";
  // 47 zeros and a one make 48 characters, the same length as kToken, so CRYPTO_memcmp is what
  // tells them apart.
  const std::string otherToken = std::string(47, '0') + "1";
  const struct {
    const char* name;
    basicInput in;
    guardVerdict want;
  } cases[] = {
      {"read by IP", {"GET", {ok}, "", "", true}, guardVerdict::pass},
      {"read by name", {"HEAD", {"localhost:7400"}, "", "", true}, guardVerdict::pass},
      {"other user", {"GET", {ok}, "", "", false}, guardVerdict::foreignHost},
      {"other name", {"GET", {"evil.test:7400"}, "", "", true}, guardVerdict::foreignHost},
      {"no port", {"GET", {"127.0.0.1"}, "", "", true}, guardVerdict::foreignHost},
      {"other port", {"GET", {"127.0.0.1:1"}, "", "", true}, guardVerdict::foreignHost},
      {"IPv6 loopback", {"GET", {"[::1]:7400"}, "", "", true}, guardVerdict::foreignHost},
      {"two hosts", {"GET", {ok, ok}, "", "", true}, guardVerdict::foreignHost},
      {"no host", {"GET", {}, "", "", true}, guardVerdict::foreignHost},
      {"host before token", {"POST", {"evil.test:7400"}, "", kToken, true}, guardVerdict::foreignHost},
      {"change with token", {"POST", {ok}, "", kToken, true}, guardVerdict::pass},
      {"own origin", {"POST", {ok}, "http://127.0.0.1:7400", kToken, true}, guardVerdict::pass},
      {"origin of the other name", {"POST", {ok}, "http://localhost:7400", kToken, true}, guardVerdict::crossOrigin},
      {"origin null", {"POST", {ok}, "null", kToken, true}, guardVerdict::crossOrigin},
      {"origin before token", {"PUT", {ok}, "https://evil.test", "", true}, guardVerdict::crossOrigin},
      {"no token", {"POST", {ok}, "", "", true}, guardVerdict::wrongToken},
      {"short token", {"POST", {ok}, "", kToken.substr(1), true}, guardVerdict::wrongToken},
      {"long token", {"POST", {ok}, "", longToken, true}, guardVerdict::wrongToken},
      {"other token", {"DELETE", {ok}, "", otherToken, true}, guardVerdict::wrongToken},
  };
  for (const auto& c : cases) {
    // Every case uses port 7400, so a Host without a port, with port 1, or as [::1] fails the
    // exact text match.
    EXPECT_EQ(checkRequest(c.in.full(), kToken, 7400), c.want) << c.name;
  }
}

// Only GET or HEAD of "/" sent as a top-level document navigation passes when the browser says
// cross-site or same-site; requests without the headers, or marked same-origin or none, are not
// judged here.
TEST(Guard, OtherSitesMayOnlyOpenThePage) {
  const std::string_view ok = "127.0.0.1:7400";
  const struct {
    const char* name;
    std::string_view method, path, site, mode, dest;
    guardVerdict want;
  } cases[] = {
      {"no header (curl, scripts)", "GET", "/api/files/thumb", "", "", "", guardVerdict::pass},
      {"own page's fetch", "GET", "/api/report", "same-origin", "cors", "empty", guardVerdict::pass},
      {"typed in the address bar", "GET", "/", "none", "navigate", "document", guardVerdict::pass},
      {"link from another site", "GET", "/", "cross-site", "navigate", "document", guardVerdict::pass},
      {"link from a sibling site", "GET", "/", "same-site", "navigate", "document", guardVerdict::pass},
      {"img of a thumbnail", "GET", "/api/files/thumb", "cross-site", "no-cors", "image", guardVerdict::crossSite},
      {"img starting a scan", "GET", "/api/storage", "same-site", "no-cors", "image", guardVerdict::crossSite},
      {"page in a frame", "GET", "/", "cross-site", "navigate", "iframe", guardVerdict::crossSite},
      {"page fetched", "GET", "/", "cross-site", "no-cors", "empty", guardVerdict::crossSite},
      {"page as a script", "GET", "/", "cross-site", "no-cors", "script", guardVerdict::crossSite},
      {"navigation to an API route", "GET", "/api/report", "cross-site", "navigate", "document",
       guardVerdict::crossSite},
      {"form post to the page", "POST", "/", "cross-site", "navigate", "document", guardVerdict::crossSite},
      {"form post with the token", "POST", "/api/rescan", "cross-site", "navigate", "document",
       guardVerdict::crossSite},
  };
  for (const auto& c : cases) {
    // Every case has the own Host, the own user and the right token, so only the Sec-Fetch check
    // can refuse; the form post with the token still gets crossSite because that check runs before
    // the token's.
    guardInput in = basicInput{c.method, {ok}, "", kToken, true}.full();
    in.path = c.path;
    in.fetchSite = c.site;
    in.fetchMode = c.mode;
    in.fetchDest = c.dest;
    EXPECT_EQ(checkRequest(in, kToken, 7400), c.want) << c.name;
  }
  guardInput stranger = basicInput{"GET", {"evil.test:7400"}, "", "", true}.full();
  stranger.path = "/api/report";
  stranger.fetchSite = "cross-site";
  // A wrong Host and a cross-site request at once: foreignHost wins because the Host check comes
  // first.
  EXPECT_EQ(checkRequest(stranger, kToken, 7400), guardVerdict::foreignHost) << "the host check comes first";
}

TEST(Guard, RefusalTexts) {
  // Each body ends in a newline that refusal adds to the text guardRefusal passes.
  EXPECT_EQ(guardRefusal(guardVerdict::foreignHost).body, "tarn only answers on its own loopback address\n");
  EXPECT_EQ(guardRefusal(guardVerdict::crossOrigin).body, "cross-origin request refused\n");
  EXPECT_EQ(guardRefusal(guardVerdict::crossSite).body, "cross-site request refused\n");
  // wrongToken has no case of its own in guardRefusal's switch and gets the text after it.
  const httpReply wrong = guardRefusal(guardVerdict::wrongToken);
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "missing or wrong token\n");
  EXPECT_EQ(wrong.contentType, "text/plain; charset=utf-8");
}

// Three draws must each be 48 lower-case hex digits, and the set of size three shows no draw
// repeated.
TEST(Guard, TokensAreFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; i++) {
    errorOr<std::string> t = newToken();
    ASSERT_TRUE(t.ok()) << t.err().message();
    EXPECT_EQ(t->size(), 48u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace tarn
