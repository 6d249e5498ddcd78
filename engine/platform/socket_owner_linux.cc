/*
 * Names the user owning a TCP socket with an exact address pair. A NETLINK_SOCK_DIAG request asks
 * the kernel first, and on any failure /proc/net/tcp is scanned. tcpSocketOwner opens a netlink
 * socket for each question and sends request number 1. socketOwners keeps one socket open, numbers
 * requests from a counter, and drops the socket after errors other than ENOENT. Addresses travel
 * in network order, ports in host order.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"  // uniqueFd

namespace tarn::platform {
namespace {

uniqueFd openSockDiag() {
  // Close-on-exec keeps the diagnostics socket out of started children.
  uniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  // The kernel answers at once; the limit only guards against a kernel that
  // never does.
  const timeval limit{1, 0};
  if (fd.valid()) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One request for one exact socket: the kernel answers with that socket's
// record or with an error (ENOENT when there is none). Answers to an
// earlier request that came late are passed over by their number.
int askSockDiag(int fd, uint32_t seq, in_addr addr, int port, in_addr peer, int peerPort, uid_t* uid) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = seq;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state bit is set, so the socket matches whatever state it is in.
  msg.req.idiag_states = ~0u;
  // src and sport are the socket's own end, dst and dport its peer, all in network order.
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(port));
  msg.req.id.idiag_dport = htons(static_cast<uint16_t>(peerPort));
  std::memcpy(msg.req.id.idiag_src, &addr, sizeof addr);
  std::memcpy(msg.req.id.idiag_dst, &peer, sizeof peer);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return errno;
  }

  alignas(nlmsghdr) char buf[8192];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // NLMSG_NEXT lowers n by each message's length, so the walk stays inside this datagram.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<size_t>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel reports errors negated, e.g. -ENOENT becomes ENOENT; a code that is not
        // negative gives EIO.
        return e->error < 0 ? -e->error : EIO;
      }
      // The record must be long enough to hold an inet_diag_msg before its uid is read.
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        *uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
        return 0;
      }
      // Any other message with this number ends the wait as ENOENT.
      return ENOENT;
    }
  }
}

// /proc/net/tcp lists each socket as "sl: LOCAL REMOTE st ... uid ...",
// addresses as the network-order word in hex and ports in hex.
int searchProcTable(in_addr addr, int port, in_addr peer, int peerPort, uid_t* uid) {
  FILE* table = ::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return errno;
  char line[512];
  int rc = ENOENT;
  bool header = true;
  while (std::fgets(line, sizeof line, table) != nullptr) {
    if (header) {
      header = false;
      continue;
    }
    unsigned localAddr, localPort, remoteAddr, remotePort, state;
    unsigned long owner;
    // After the slot number come local and remote address:port and the state. The queue pair, the
    // timer pair and the retransmit count are skipped, then the uid is read. Lines that do not
    // parse are passed over.
    if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &localAddr, &localPort,
                    &remoteAddr, &remotePort, &state, &owner) != 6) {
      continue;
    }
    // The hex address reads back as the same integer as s_addr, so the two compare directly.
    if (localAddr == addr.s_addr && static_cast<int>(localPort) == port && remoteAddr == peer.s_addr &&
        static_cast<int>(remotePort) == peerPort) {
      *uid = static_cast<uid_t>(owner);
      rc = 0;
      break;
    }
  }
  std::fclose(table);
  return rc;
}

}  // namespace

int tcpSocketOwner(const std::string& addr, int port, const std::string& peerAddr, int peerPort, uid_t* uid) {
  in_addr own{}, peer{};
  if (::inet_pton(AF_INET, addr.c_str(), &own) != 1 || ::inet_pton(AF_INET, peerAddr.c_str(), &peer) != 1) {
    return EAFNOSUPPORT;
  }
  const uniqueFd diag = openSockDiag();
  // ENOENT from the kernel falls through too, so the table has the last word.
  if (diag.valid() && askSockDiag(diag.get(), 1, own, port, peer, peerPort, uid) == 0) return 0;
  return searchProcTable(own, port, peer, peerPort, uid);
}

int socketOwners::owner(const sockaddr_in& own, const sockaddr_in& peer, uid_t* uid) {
  if (own.sin_family != AF_INET || peer.sin_family != AF_INET) return EAFNOSUPPORT;
  const int port = ntohs(own.sin_port);
  const int peerPort = ntohs(peer.sin_port);
  if (!diag_.valid()) diag_ = openSockDiag();
  if (diag_.valid()) {
    // Pre-increment makes the first request number 1 and gives each later request a new one.
    const int rc = askSockDiag(diag_.get(), ++seq_, own.sin_addr, port, peer.sin_addr, peerPort, uid);
    if (rc == 0) return 0;
    if (rc != ENOENT) diag_.reset();  // asked afresh next time
  }
  // Also reached on ENOENT; the table scan returns ENOENT again when it finds no match.
  return searchProcTable(own.sin_addr, port, peer.sin_addr, peerPort, uid);
}

int socketOwners::owner(const tcpEnd& own, const tcpEnd& peer, uid_t* uid) {
  auto address = [](const tcpEnd& end) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // tcpEnd holds host order; sockaddr_in wants network order.
    addr.sin_port = htons(end.port);
    addr.sin_addr.s_addr = htonl(end.addr);
    return addr;
  };
  return owner(address(own), address(peer), uid);
}

}  // namespace tarn::platform
