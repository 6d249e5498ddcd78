#pragma once

// Waiting on many descriptors at once for something to read or room to
// write, as a server's workers do; waiting on one; and a wake-up another
// thread can send it.
//
// Calls return 0 or an errno value (never throw).

#include <cstddef>
#include <cstdint>

#include "platform/unique_fd.h"

namespace tarn::platform {

// What a descriptor is watched for: something to read (or its other end
// closed), or room to write. Either way an error or a hang-up is reported.
enum class readyFor { reading, writing };

// A set of descriptors, each reported with the number it was watched with.
// Numbers, unlike pointers, can be made never to repeat: a report that
// comes after its descriptor was closed then names nothing. Any thread may
// watch, watch again and unwatch while others wait.
class readyPoller {
 public:
  // Makes the set; every other call needs it made.
  int open();

  // Watches `fd`, reported as `tag`. With `once`, it is reported once and
  // then not again until it is watched again with rewatchNumber.
  int watchNumber(int fd, uint64_t tag, bool once, readyFor what = readyFor::reading);
  // Watches `fd`, already in the set, again, for the same or the other
  // thing: with `once` for one more report; without, a descriptor still
  // ready is reported afresh, so that a wait blocked in another thread sees
  // it too.
  int rewatchNumber(int fd, uint64_t tag, bool once, readyFor what = readyFor::reading);
  void unwatch(int fd);

  // Waits at most `timeoutMs` (-1 for no limit) for one ready descriptor,
  // leaving the rest to other threads waiting at the same time: `got`
  // tells whether `tag` was set. An interrupted wait returns 0 with none.
  int waitOne(int timeoutMs, uint64_t* tag, bool* got);

 private:
  uniqueFd set_;
};

// Waits at most `timeoutMs` for `fd` alone to have something to read (or
// to have been closed): 0 then, ETIMEDOUT, or the error (EINTR included).
int waitReadable(int fd, int timeoutMs);
// The same, given up as soon as `stopFd` is readable: ECANCELED then.
int waitReadableUnless(int fd, int stopFd, int timeoutMs);

// A descriptor that becomes readable, for a readyPoller, once wake() has
// been called, from any thread; it stays readable from then on.
int makeWakeEvent(uniqueFd* out);
void wake(int wakeFd);

}  // namespace tarn::platform
