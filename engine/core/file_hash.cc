#include "core/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs.h"

namespace tarn {

namespace {

// Large reads keep the system calls few on big files, while a small file
// still takes one read (and one more to see its end).
constexpr size_t kReadSize = 1 << 20;

// Fetched once: an implicit fetch on every digest would look the
// algorithm up again each time, which costs as much as hashing a small file.
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

std::string hexOf(const unsigned char* bytes, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (unsigned i = 0; i < n; i++) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

struct fileHasher::state {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::unique_ptr<char[]> buf{new char[kReadSize]};
  ~state() { EVP_MD_CTX_free(ctx); }
};

fileHasher::fileHasher() : s_(std::make_unique<state>()) {}
fileHasher::~fileHasher() = default;

fileDigest fileHasher::hashFd(int fd, int64_t limit, const std::string& pathForErrors) {
  fileDigest d;
  if (s_->ctx == nullptr || sha256() == nullptr || EVP_DigestInit_ex(s_->ctx, sha256(), nullptr) != 1) {
    d.err = error("sha256: no digest available");
    return d;
  }
  for (;;) {
    size_t want = kReadSize;
    if (limit > 0) {
      if (d.bytesRead >= limit) break;
      want = static_cast<size_t>(std::min<int64_t>(limit - d.bytesRead, static_cast<int64_t>(kReadSize)));
    }
    ssize_t n = ::pread(fd, s_->buf.get(), want, d.bytesRead);
    if (n < 0) {
      if (errno == EINTR) continue;
      d.err = error::fromErrno("read " + pathForErrors, errno);
      return d;
    }
    if (n == 0) break;
    d.bytesRead += n;
    EVP_DigestUpdate(s_->ctx, s_->buf.get(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(s_->ctx, md, &len) != 1) {
    d.err = error("sha256: digest failed");
    return d;
  }
  d.sum = hexOf(md, len);
  return d;
}

fileDigest fileHasher::hashFile(const std::string& path, int64_t limit) {
  // Non-blocking so that a file swapped for a FIFO cannot stall the caller.
  platform::uniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    fileDigest d;
    d.err = error::fromErrno("open " + path, errno);
    return d;
  }
  return hashFd(fd.get(), limit, path);
}

fileDigest hashFile(const std::string& path, int64_t limit) { return fileHasher().hashFile(path, limit); }

}  // namespace tarn
