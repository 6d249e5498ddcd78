/*
 * readyPoller wraps one epoll set whose events carry each tag whole in data.u64. waitOne takes a
 * single event, leaving the rest to other waiters. The single-descriptor waits use poll, and the
 * wake event is an eventfd counter that is never read, so it stays readable.
 */
#include "platform/ready_poller.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarn::platform {

namespace {

int controlNumber(int set, int op, int fd, uint64_t tag, bool once, readyFor what) {
  epoll_event ev{};
  // epoll reports errors and hang-ups whatever is asked.
  ev.events = (what == readyFor::writing ? EPOLLOUT : EPOLLIN) | (once ? EPOLLONESHOT : 0u);
  ev.data.u64 = tag;
  return ::epoll_ctl(set, op, fd, &ev) == 0 ? 0 : errno;
}

}  // namespace

int readyPoller::open() {
  set_.reset(::epoll_create1(EPOLL_CLOEXEC));
  return set_.valid() ? 0 : errno;
}

void readyPoller::unwatch(int fd) { ::epoll_ctl(set_.get(), EPOLL_CTL_DEL, fd, nullptr); }

int readyPoller::watchNumber(int fd, uint64_t tag, bool once, readyFor what) {
  return controlNumber(set_.get(), EPOLL_CTL_ADD, fd, tag, once, what);
}

int readyPoller::rewatchNumber(int fd, uint64_t tag, bool once, readyFor what) {
  return controlNumber(set_.get(), EPOLL_CTL_MOD, fd, tag, once, what);
}

int readyPoller::waitOne(int timeoutMs, uint64_t* tag, bool* got) {
  epoll_event ev{};
  const int n = ::epoll_wait(set_.get(), &ev, 1, timeoutMs);
  *got = n == 1;
  if (n < 0) return errno == EINTR ? 0 : errno;
  if (n == 1) *tag = ev.data.u64;
  return 0;
}

int waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready > 0) return 0;
  return ready == 0 ? ETIMEDOUT : errno;
}

int waitReadableUnless(int fd, int stopFd, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  const int ready = ::poll(p, 2, timeoutMs);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  // The stop is checked first, so it wins even when fd is readable too.
  return p[1].revents != 0 ? ECANCELED : 0;
}

int makeWakeEvent(uniqueFd* out) {
  // Nonblocking, so a write that would overflow the counter fails rather than blocks.
  out->reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return out->valid() ? 0 : errno;
}

void wake(int wakeFd) {
  // eventfd takes exactly an 8-byte value.
  const uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
}

}  // namespace tarn::platform
