#pragma once

// SHA-256 digests of files, for telling identical files apart and for
// checking a clone against the file it should equal.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace tarn {

struct fileDigest {
  std::string sum;        // 64 lowercase hex digits; empty on failure
  int64_t bytesRead = 0;  // also on failure: what was read before it
  error err;
};

// Hashes many files one after another with one buffer and one digest
// context. Belongs to one thread at a time.
class fileHasher {
 public:
  fileHasher();
  ~fileHasher();
  fileHasher(const fileHasher&) = delete;
  fileHasher& operator=(const fileHasher&) = delete;

  // The digest of the first `limit` bytes of the open file (all of it when
  // `limit` is 0 or less), read from its start whatever its offset. The
  // descriptor is neither moved nor closed.
  fileDigest hashFd(int fd, int64_t limit, const std::string& pathForErrors);

  // Opens `path` read-only (a final symbolic link is not followed), hashes
  // it as hashFd does and closes it. An open failure reads 0 bytes.
  fileDigest hashFile(const std::string& path, int64_t limit);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// Opens a file to read its content: read-only, a final symbolic link not
// followed, never blocking (a file swapped for a FIFO cannot stall the
// caller), and without moving its access time where the system allows that
// (the caller owns the file or may act for its owner), so that reading a
// file to compare it leaves it as it was. Returns 0 or the errno.
int openContent(int dirfd, const char* name, platform::uniqueFd* out);

// One-off hashFile with a hasher of its own.
fileDigest hashFile(const std::string& path, int64_t limit);

}  // namespace tarn
