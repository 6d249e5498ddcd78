/*
 * Fills a buffer from getrandom, retrying interrupted and short reads until every byte is in.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tarn::platform {

int secureRandom(void* buf, size_t n) {
  auto* at = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // Flags 0 block until the source is ready.
    const ssize_t got = ::getrandom(at, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace tarn::platform
