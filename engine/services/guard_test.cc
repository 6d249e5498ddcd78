#include "services/guard.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tarn {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Guard, HostOwnerOriginAndTokenInThatOrder) {
  const std::string_view ok = "127.0.0.1:7400";
  const std::string longToken = std::string(kToken) + "0";
  const std::string otherToken = std::string(47, '0') + "1";
  const struct {
    const char* name;
    guardInput in;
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
    EXPECT_EQ(checkRequest(c.in, kToken, 7400), c.want) << c.name;
  }
}

TEST(Guard, RefusalTexts) {
  EXPECT_EQ(guardRefusal(guardVerdict::foreignHost).body, "tarn only answers on its own loopback address\n");
  EXPECT_EQ(guardRefusal(guardVerdict::crossOrigin).body, "cross-origin request refused\n");
  const httpReply wrong = guardRefusal(guardVerdict::wrongToken);
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "missing or wrong token\n");
  EXPECT_EQ(wrong.contentType, "text/plain; charset=utf-8");
}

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
