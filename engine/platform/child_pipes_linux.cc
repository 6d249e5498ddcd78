/*
 * Runs one poll loop that feeds the child's input, collects its output and watches for its end, so
 * neither a full input pipe nor a full output pipe can stall it. The end is seen through the
 * exitNotifier descriptor when it is valid, or else by a non-blocking reap in each short slice. A
 * passed deadline kills the group, and either the child's end or that kill starts the read grace.
 */
#include "platform/child_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/procs.h"

namespace tarn::platform {

namespace {

using steadyClock = std::chrono::steady_clock;

// Polls in short slices where the system gives no descriptor for a child's
// end, to notice it without a signal handler.
constexpr int kExitPollMs = 20;

// Rounds up, so a wait never ends just before its target and then spins with 0 ms: 1.2 ms left
// gives 2. A target already past gives 0, and waits are capped at 60 s, after which the loop
// simply polls again.
int msUntil(steadyClock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - steadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

}  // namespace

bool exchangeWithChild(pid_t pid, uniqueFd out, uniqueFd in, std::string_view input,
                       std::optional<steadyClock::time_point> deadline, steadyClock::duration drainGrace,
                       std::string* collected, int* status) {
  uniqueFd exitFd(exitNotifier(pid));
  // Non-blocking, so a write into a nearly full pipe takes what fits instead of stalling the loop.
  if (in.valid()) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // With nothing to send, closing now lets the child see the end of its input at once.
  if (in.valid() && input.empty()) in.reset();

  bool ended = false;
  // Set once the child has ended or been killed: reading stops there.
  std::optional<steadyClock::time_point> drainUntil;
  char buf[64 * 1024];

  while (!ended || out.valid()) {
    steadyClock::time_point now = steadyClock::now();
    if (!ended && !drainUntil && deadline && now >= *deadline) {
      killProcessGroup(pid);
      drainUntil = now + drainGrace;
    }
    // Once the grace is over, an output pipe that is still held open is abandoned.
    if (drainUntil && now >= *drainUntil) break;

    pollfd fds[3];
    nfds_t n = 0;
    int outAt = -1, inAt = -1, exitAt = -1;
    if (out.valid()) fds[outAt = n++] = {out.get(), POLLIN, 0};
    if (in.valid()) fds[inAt = n++] = {in.get(), POLLOUT, 0};
    if (!ended && exitFd.valid()) fds[exitAt = n++] = {exitFd.get(), POLLIN, 0};
    int waitMs = -1;
    if (drainUntil) {
      waitMs = msUntil(*drainUntil);
    } else if (deadline && !ended) {
      waitMs = msUntil(*deadline);
    }
    // Without an exit descriptor, the loop wakes at least every slice to try the reap.
    if (!ended && !exitFd.valid() && (waitMs < 0 || waitMs > kExitPollMs)) waitMs = kExitPollMs;

    int ready = ::poll(fds, n, waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && outAt >= 0 && fds[outAt].revents != 0) {
      ssize_t got = ::read(out.get(), buf, sizeof buf);
      if (got > 0) {
        collected->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.reset();
      }
    }
    if (ready > 0 && inAt >= 0 && fds[inAt].revents != 0) {
      ssize_t put = ::write(in.get(), input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A program that stops reading (or has ended) gets no more.
      if (written == input.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) in.reset();
    }
    // With the descriptor, the reap is tried only once it reports; without it, the reap is tried
    // on every pass until the child is reaped.
    bool mayHaveEnded = exitAt >= 0 ? (ready > 0 && fds[exitAt].revents != 0) : !ended;
    if (mayHaveEnded && reapChild(pid, /*block=*/false, status)) {
      ended = true;
      in.reset();
      // A kill has already set the grace, and the child's end does not extend it.
      if (!drainUntil) drainUntil = steadyClock::now() + drainGrace;
    }
  }
  return ended;
}

}  // namespace tarn::platform
