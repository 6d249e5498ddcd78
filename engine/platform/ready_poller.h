#pragma once

// Waiting on many descriptors at once for something to read, as a server's
// accepting thread does; and a wake-up another thread can send it.
//
// Calls return 0 or an errno value (never throw).

#include <cstddef>

#include "platform/unique_fd.h"

namespace tarn::platform {

// A set of descriptors watched for reading, each reported with the tag it
// was watched with. One thread waits; any thread may watch, watch again and
// unwatch meanwhile.
class readyPoller {
 public:
  // Makes the set; every other call needs it made.
  int open();

  // Watches `fd`, reported as `tag`. With `once`, it is reported once and
  // then not again until it is watched again with rewatch.
  int watch(int fd, void* tag, bool once);
  // Watches `fd`, already in the set and reported once, for one more report.
  int rewatch(int fd, void* tag);
  void unwatch(int fd);

  // Waits at most `timeoutMs` until a watched descriptor is ready, and fills
  // `tags` with at most `max` of the tags ready; `count` gets how many. An
  // interrupted wait returns 0 with none ready.
  int wait(void** tags, size_t max, int timeoutMs, size_t* count);

 private:
  uniqueFd set_;
};

// A descriptor that becomes readable, for a readyPoller, once wake() has
// been called, from any thread; it stays readable from then on.
int makeWakeEvent(uniqueFd* out);
void wake(int wakeFd);

}  // namespace tarn::platform
