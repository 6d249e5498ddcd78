/*
 * Checks the wire functions on literal heads: where a head ends, what parseHead keeps and refuses,
 * when a body length is trusted, when a connection stays open, and the exact bytes of a reply
 * head.
 */
#include "services/http_wire.h"

#include <string>

#include <gtest/gtest.h>

namespace tarn {
namespace {

// The offsets count the blank line's own break: 27 and 24 are just past the last LF. A head
// missing its blank line, or with only the "\r" of it, has not yet ended.
TEST(HttpWire, HeadEndsAtTheFirstBlankLine) {
  const struct {
    std::string buf;
    size_t end;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
      {"GET / HTTP/1.1\nHost: a\n\nbody", 24},
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::string::npos},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", std::string::npos},
      {"\r\nGET / HTTP/1.1\r\n\r\n", 20},  // a stray line break before the request
      {"", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(headEnd(c.buf), c.end) << c.buf;
}

TEST(HttpWire, ParsesRequestLineHeadersAndQuery) {
  // The query is decoded after splitting: %2F becomes '/', '+' becomes a space and a bare flag
  // gets an empty value. The token header loses its tab and spaces, and both Host lines are found
  // in any case.
  std::optional<requestHead> h =
      parseHead("GET /api/files/thumb?path=%2Fhome%2Fa+b.png&size=2&flag HTTP/1.1\r\n"
                "Host: 127.0.0.1:7337\r\nX-Tarn-Token:\t t0k \r\nhost: second\r\n\r\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->method, "GET");
  EXPECT_EQ(h->path, "/api/files/thumb");
  EXPECT_FALSE(h->http10);
  EXPECT_EQ(h->query.find("path")->second, "/home/a b.png");
  EXPECT_EQ(h->query.find("size")->second, "2");
  EXPECT_EQ(h->query.find("flag")->second, "");
  EXPECT_EQ(h->value("x-tarn-token"), "t0k");
  EXPECT_EQ(h->values("HOST"), (std::vector<std::string_view>{"127.0.0.1:7337", "second"}));
  EXPECT_EQ(h->value("Origin"), "");

  // %20 decodes, while %zz, not two hex digits, stays in the path.
  std::optional<requestHead> old = parseHead("GET /a%20b%zz HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->http10);
  EXPECT_EQ(old->path, "/a b%zz") << "an escape that is no escape stays";
}

TEST(HttpWire, RefusesMalformedHeads) {
  // Each breaks one rule: wrong version, a double space, a fourth part, no target, a separator in
  // the method, a control byte in the target, space before a colon, a folded line, an empty name,
  // no colon, a bare CR in a value, or nothing but blank lines.
  for (const char* bad : {
           "GET / HTTP/2.0\r\n\r\n",
           "GET /  HTTP/1.1\r\n\r\n",
           "GET / HTTP/1.1 x\r\n\r\n",
           "GET\r\n\r\n",
           "G(T / HTTP/1.1\r\n\r\n",
           "GET /a\x01 HTTP/1.1\r\n\r\n",
           "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",
           "GET / HTTP/1.1\r\n: no name\r\n\r\n",
           "GET / HTTP/1.1\r\nno colon\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n",
           "\r\n\r\n",
       }) {
    EXPECT_FALSE(parseHead(bad)) << bad;
  }
}

// Each head is parsed first, so these cases test bodyLength alone. 1048577 shows no size cap here.
// An overflowing number, a sign, a list, hex, an empty value, a repeat even of the same length, or
// any Transfer-Encoding gives nullopt.
TEST(HttpWire, BodyLengthOnlyWhenTheFramingIsPlain) {
  const struct {
    const char* headers;
    std::optional<size_t> length;
  } cases[] = {
      {"", 0},
      {"Content-Length: 12\r\n", 12},
      {"content-length: 0\r\n", 0},
      {"Content-Length: 1048577\r\n", 1048577},
      {"Transfer-Encoding: chunked\r\n", std::nullopt},
      {"Transfer-Encoding: identity\r\nContent-Length: 3\r\n", std::nullopt},
      {"transfer-encoding: gzip, chunked\r\n", std::nullopt},
      {"Content-Length: 3\r\nContent-Length: 3\r\n", std::nullopt},
      {"Content-Length: 3\r\nContent-Length: 4\r\n", std::nullopt},
      {"Content-Length: 3, 3\r\n", std::nullopt},
      {"Content-Length: +3\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: 0x10\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 99999999999999999999999\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<requestHead> h = parseHead(std::string("POST /api/free HTTP/1.1\r\n") + c.headers + "\r\n");
    ASSERT_TRUE(h) << c.headers;
    EXPECT_EQ(bodyLength(*h), c.length) << c.headers;
  }
}

TEST(HttpWire, ClientKeepsTheConnectionUnlessItSaysClose) {
  const struct {
    const char* head;
    bool keeps;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    std::optional<requestHead> h = parseHead(c.head);
    ASSERT_TRUE(h) << c.head;
    EXPECT_EQ(clientKeepsConnection(*h), c.keeps) << c.head;
  }
}

// Content-Length comes after the given headers, and Connection: close only when asked.
TEST(HttpWire, ReplyHead) {
  EXPECT_EQ(replyHead(200, {{"Content-Type", "application/json"}}, 2, false),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(replyHead(403, {}, 0, true), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace tarn
