#pragma once

// Who holds the other end of a loopback connection: a server on the
// loopback address can be reached by every local user, so it asks the
// kernel which user owns the client's socket.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/fs.h"
#include "platform/tcp.h"

namespace tarn::platform {

// The user owning the TCP socket whose own end is `addr`:`port` and whose
// peer is `peerAddr`:`peerPort` (IPv4 addresses in dotted text). For a
// server's connection, pass the client's address pair: the connection's
// remote end as `addr`, its local end as `peerAddr`. The kernel's socket
// diagnostics are asked for that exact pair; where they are not available,
// the system's table of TCP sockets is searched. Returns 0 with `uid` set,
// ENOENT when no such socket is listed, EAFNOSUPPORT for an address that is
// not IPv4 text, or another errno value. Any thread.
int tcpSocketOwner(const std::string& addr, int port, const std::string& peerAddr, int peerPort, uid_t* uid);

// The same question asked many times, as a server asks it of every
// connection it accepts: one kernel socket serves every question. One
// thread at a time.
class socketOwners {
 public:
  // The owner of the socket at `own` whose peer is `peer` (IPv4); 0, or
  // the errno values of tcpSocketOwner.
  int owner(const sockaddr_in& own, const sockaddr_in& peer, uid_t* uid);
  int owner(const tcpEnd& own, const tcpEnd& peer, uid_t* uid);

 private:
  uniqueFd diag_;
  uint32_t seq_ = 0;
};

}  // namespace tarn::platform
