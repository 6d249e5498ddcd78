#pragma once

// TCP on the loopback address, as a local server needs it: listening,
// accepting, reading what a client sent and writing what the socket takes.
// Every socket made here is non-blocking and close-on-exec.
//
// Calls return 0 or an errno value (never throw). Any thread may call
// anything; a socket is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ready_poller.h"  // waitReadable
#include "platform/unique_fd.h"

namespace tarn::platform {

// One end of an IPv4 connection: the address and the port, in host order.
struct tcpEnd {
  uint32_t addr = 0;
  uint16_t port = 0;
};

// 127.0.0.1 at `port`.
tcpEnd loopbackEnd(int port);

// Listens on 127.0.0.1 at `port` (0 for a free port the system picks), with
// the longest backlog the system allows and Nagle's delay off, which every
// accepted connection takes from the listener; `bound` gets the port
// listened on.
// Only the address is reused (SO_REUSEADDR), never the port: a second
// server cannot bind it and split the connections.
int listenLoopback(int port, uniqueFd* out, int* bound);

// Accepts one waiting connection, with its client's end in `peer`, in one
// system call: the socket options come from the listener. EAGAIN when none waits; ECONNABORTED for one that was gone
// before it was accepted, or whose client is not IPv4 (it is closed); EINTR
// for an interrupted call; EMFILE, ENFILE, ENOMEM and the like when the
// system is out of something and the connection waits in the backlog.
int acceptConnection(int listenFd, uniqueFd* out, tcpEnd* peer);

// Reads what has arrived, at most `len` bytes: 0 with `got` > 0, 0 with
// `got` 0 when the client has closed its end, EAGAIN when nothing is there
// yet, or the error. EINTR is retried.
int receive(int fd, char* buf, size_t len, size_t* got);

// Sends as much of `head` followed by `body` as the socket takes now,
// without waiting and without Nagle's delay between them: `sent` gets how
// much, 0 when it has no room. A reader that went away gives EPIPE, never
// a signal.
int sendNow(int fd, std::string_view head, std::string_view body, size_t* sent);

}  // namespace tarn::platform
