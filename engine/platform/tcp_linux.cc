/*
 * Loopback TCP on Linux through socket flags, accept4, recv and sendmsg, non-blocking on every
 * call, with errors returned as errno values. listenLoopback sets its options before bind so that
 * accepted sockets take TCP_NODELAY from the listener. receive and sendNow loop only on EINTR.
 */
#include "platform/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace tarn::platform {

namespace {

sockaddr_in socketAddress(const tcpEnd& end) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(end.port);
  addr.sin_addr.s_addr = htonl(end.addr);
  return addr;
}

}  // namespace

tcpEnd loopbackEnd(int port) { return {INADDR_LOOPBACK, static_cast<uint16_t>(port)}; }

int listenLoopback(int port, uniqueFd* out, int* bound) {
  uniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr = socketAddress(loopbackEnd(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
  if (::listen(fd.get(), SOMAXCONN) != 0) return errno;
  socklen_t length = sizeof addr;
  // Reads back the port the system picked when `port` was 0.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return errno;
  *bound = ntohs(addr.sin_port);
  *out = std::move(fd);
  return 0;
}

int acceptConnection(int listenFd, uniqueFd* out, tcpEnd* peer) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  uniqueFd fd(::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.valid()) return errno;
  if (addr.sin_family != AF_INET) return ECONNABORTED;
  peer->addr = ntohl(addr.sin_addr.s_addr);
  peer->port = ntohs(addr.sin_port);
  *out = std::move(fd);
  return 0;
}

int receive(int fd, char* buf, size_t len, size_t* got) {
  for (;;) {
    const ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    // EWOULDBLOCK is reported as EAGAIN, so callers check one value.
    if (errno != EINTR) return errno == EWOULDBLOCK ? EAGAIN : errno;
  }
}

int sendNow(int fd, std::string_view head, std::string_view body, size_t* sent) {
  *sent = 0;
  while (!head.empty() || !body.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr msg{};
    // Once head is spent only body is passed, so no empty entry goes to sendmsg.
    msg.msg_iov = head.empty() ? parts + 1 : parts;
    msg.msg_iovlen = head.empty() ? 1 : 2;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full socket returns 0 with `sent` as far as it got, e.g. 1000 of 1500 bytes.
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    }
    const size_t took = static_cast<size_t>(n);
    // A partial send is split between the two: with a 100-byte head and took = 150, head empties
    // and body loses its first 50 bytes.
    const size_t fromHead = std::min(took, head.size());
    head.remove_prefix(fromHead);
    body.remove_prefix(took - fromHead);
    *sent += took;
  }
  return 0;
}

}  // namespace tarn::platform
