#include "platform/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_io.h"

namespace tarn::platform {
namespace {

// A blocking client connected to 127.0.0.1 at `port`.
uniqueFd connectTo(int port, uint16_t* ownPort = nullptr) {
  uniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length), 0);
  if (ownPort != nullptr) *ownPort = ntohs(addr.sin_port);
  return fd;
}

struct connected {
  uniqueFd listener, server, client;
};

connected connectPair() {
  connected c;
  int port = 0;
  EXPECT_EQ(listenLoopback(0, &c.listener, &port), 0);
  uint16_t clientPort = 0;
  c.client = connectTo(port, &clientPort);
  tcpEnd peer;
  EXPECT_EQ(acceptConnection(c.listener.get(), &c.server, &peer), 0);
  EXPECT_EQ(peer.addr, loopbackEnd(0).addr);
  EXPECT_EQ(peer.port, clientPort);
  return c;
}

TEST(Tcp, ListensOnAFreePortAndAcceptsWhatWaits) {
  uniqueFd listener;
  int port = 0;
  ASSERT_EQ(listenLoopback(0, &listener, &port), 0);
  EXPECT_GT(port, 0);
  // The port is not shared with a second server.
  uniqueFd second;
  int secondPort = 0;
  EXPECT_EQ(listenLoopback(port, &second, &secondPort), EADDRINUSE);

  uniqueFd conn;
  tcpEnd peer;
  EXPECT_EQ(acceptConnection(listener.get(), &conn, &peer), EAGAIN);
  uniqueFd client = connectTo(port);
  EXPECT_EQ(acceptConnection(listener.get(), &conn, &peer), 0);
  EXPECT_TRUE(conn.valid());
  // Nagle's delay is off on the accepted connection, taken from the
  // listener: a reply's last segment is never held back.
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
}

TEST(Tcp, ReceiveTellsDataNothingYetAndTheEnd) {
  connected c = connectPair();
  char buf[16];
  size_t got = 99;
  EXPECT_EQ(receive(c.server.get(), buf, sizeof buf, &got), EAGAIN);
  EXPECT_EQ(waitReadable(c.server.get(), 10), ETIMEDOUT);

  ASSERT_EQ(writeAll(c.client.get(), "hello"), 0);
  EXPECT_EQ(waitReadable(c.server.get(), 1000), 0);
  ASSERT_EQ(receive(c.server.get(), buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "hello");

  c.client.reset();
  EXPECT_EQ(waitReadable(c.server.get(), 1000), 0);
  ASSERT_EQ(receive(c.server.get(), buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
}

// A reader slower than the sender: each send takes what fits and returns,
// the socket is reported once it has room again, and what arrives is
// everything in order.
TEST(Tcp, SendNowTakesWhatFitsAndRoomIsReported) {
  connected c = connectPair();
  readyPoller room;
  ASSERT_EQ(room.open(), 0);
  ASSERT_EQ(room.watchNumber(c.server.get(), 5, /*once=*/true, readyFor::writing), 0);
  // Far more than the socket buffers hold.
  const std::string head = "HEAD\r\n";
  std::string body(8 << 20, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);
  const std::string want = head + body + "tail";
  // Before anyone reads, the socket takes only what its buffers hold: a
  // reader draining alongside could let one call send it all.
  size_t first = 0;
  ASSERT_EQ(sendNow(c.server.get(), head, body, &first), 0);
  ASSERT_GT(first, head.size());
  ASSERT_LT(first, head.size() + body.size()) << "the socket took 8 MiB at once";
  std::string_view restBody = std::string_view(body).substr(first - head.size());
  std::string got;
  std::thread reader([&] {
    std::string chunk(4096, '\0');
    size_t n = 0;
    while (got.size() < want.size() && readSome(c.client.get(), chunk.data(), chunk.size(), &n) == 0 && n > 0) {
      got.append(chunk, 0, n);
    }
  });
  while (!restBody.empty()) {
    uint64_t tag = 0;
    bool ready = false;
    ASSERT_EQ(room.waitOne(30000, &tag, &ready), 0);
    ASSERT_TRUE(ready) << "no room reported";
    EXPECT_EQ(tag, 5u);
    size_t sent = 0;
    ASSERT_EQ(sendNow(c.server.get(), {}, restBody, &sent), 0);
    restBody.remove_prefix(sent);
    ASSERT_EQ(room.rewatchNumber(c.server.get(), 5, /*once=*/true, readyFor::writing), 0);
  }
  // A body alone, with no head before it, is sent too.
  size_t sent = 0;
  do {
    ASSERT_EQ(sendNow(c.server.get(), "", "tail", &sent), 0);
  } while (sent == 0);
  EXPECT_EQ(sent, 4u);
  reader.join();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(Tcp, SendingToAGoneReaderFailsWithoutASignal) {
  connected c = connectPair();
  c.client.reset();
  int err = 0;
  size_t sent = 0;
  // The first send may still be taken; a later one learns of the reset.
  for (int i = 0; i < 100 && err == 0; i++) err = sendNow(c.server.get(), "x", std::string(65536, 'y'), &sent);
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
}

// A reader that stopped reading never holds the sender: it gets what fits
// and then nothing, at once each time.
TEST(Tcp, SendNowToAReaderThatStoppedReturnsAtOnce) {
  const std::string body(32 << 20, 'y');  // far more than both socket buffers hold
  connected c = connectPair();
  size_t sent = 0;
  ASSERT_EQ(sendNow(c.server.get(), "head", body, &sent), 0);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, body.size());
  // Full now, or all but: the next send returns too.
  ASSERT_EQ(sendNow(c.server.get(), "", body, &sent), 0);
  EXPECT_LT(sent, body.size());
}

}  // namespace
}  // namespace tarn::platform
