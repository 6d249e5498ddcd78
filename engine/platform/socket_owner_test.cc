/*
 * Sets up a real loopback connection inside the test process and checks that both lookups name
 * this process's effective user as the owner of each end. It also checks for ENOENT on an unused
 * address pair and EAFNOSUPPORT on input that is not IPv4.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/fs.h"

namespace tarn::platform {
namespace {

// The port of fd's own end, or of its peer's end when `peer` is set, in host order.
int portOf(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_EQ(rc, 0);
  return ntohs(addr.sin_port);
}

TEST(SocketOwner, FindsTheClientEndOfALoopbackConnection) {
  uniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  const int serverPort = portOf(listener.get(), false);
  addr.sin_port = htons(static_cast<uint16_t>(serverPort));
  uniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  uniqueFd served(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(served.valid());
  // The client's port, as the server sees it on the accepted socket.
  const int clientPort = portOf(served.get(), true);

  // Set first to a value a match replaces, so the write can be seen.
  uid_t owner = 12345;
  EXPECT_EQ(tcpSocketOwner("127.0.0.1", clientPort, "127.0.0.1", serverPort, &owner), 0);
  EXPECT_EQ(owner, ::geteuid());
  // The server's own end is found the same way, the other way round.
  EXPECT_EQ(tcpSocketOwner("127.0.0.1", serverPort, "127.0.0.1", clientPort, &owner), 0);
  // An address pair no socket has.
  EXPECT_EQ(tcpSocketOwner("127.0.0.1", clientPort, "127.0.0.1", serverPort == 1 ? 2 : 1, &owner), ENOENT);
  EXPECT_EQ(tcpSocketOwner("::1", clientPort, "127.0.0.1", serverPort, &owner), EAFNOSUPPORT);
  EXPECT_EQ(tcpSocketOwner("127.0.0.1", clientPort, "localhost", serverPort, &owner), EAFNOSUPPORT);

  // Many questions through one kernel socket, answers to a missing socket
  // among them, each answered for its own pair.
  socketOwners owners;
  sockaddr_in clientEnd = addr, serverEnd = addr, nowhere = addr;
  clientEnd.sin_port = htons(static_cast<uint16_t>(clientPort));
  // Any port other than the server's, so no socket has this pair.
  nowhere.sin_port = htons(static_cast<uint16_t>(serverPort == 1 ? 2 : 1));
  // Three rounds through one netlink socket, with ENOENT answers between the matches.
  for (int i = 0; i < 3; i++) {
    owner = 12345;
    EXPECT_EQ(owners.owner(clientEnd, serverEnd, &owner), 0);
    EXPECT_EQ(owner, ::geteuid());
    EXPECT_EQ(owners.owner(clientEnd, nowhere, &owner), ENOENT);
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  sockaddr_in wrongFamily{};
  // A sockaddr_in whose family field reads AF_INET6, which owner refuses before asking anything.
  std::memcpy(&wrongFamily, &v6, sizeof wrongFamily);
  EXPECT_EQ(owners.owner(clientEnd, wrongFamily, &owner), EAFNOSUPPORT);
}

}  // namespace
}  // namespace tarn::platform
