#include "core/file_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {

namespace {

// Big enough that a large file takes few reads, small enough that each
// piece is still in the core's own cache when the digest reads it back (a
// 1 MiB buffer spills, and the digest then waits on memory). Page-aligned
// so the kernel's copy out of the page cache runs whole pages.
constexpr size_t kReadSize = 256 << 10;
constexpr size_t kBufferAlign = 4096;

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
  char* buf = static_cast<char*>(::operator new(kReadSize, std::align_val_t(kBufferAlign)));
  ~state() {
    EVP_MD_CTX_free(ctx);
    ::operator delete(buf, std::align_val_t(kBufferAlign));
  }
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
    size_t n = 0;
    if (int err = platform::readAt(fd, s_->buf, want, d.bytesRead, &n)) {
      d.err = error::fromErrno("read " + pathForErrors, err);
      return d;
    }
    if (n == 0) break;
    // A file that fills the first read is read to its end: let the kernel
    // read ahead further than its default, which pays on a cold cache.
    if (d.bytesRead == 0 && limit <= 0 && n == want) platform::willReadWhole(fd);
    d.bytesRead += static_cast<int64_t>(n);
    EVP_DigestUpdate(s_->ctx, s_->buf, n);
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

int openContent(int dirfd, const char* name, platform::uniqueFd* out) {
  return platform::openToRead(dirfd, name, out, /*followLink=*/false, /*keepAccessTime=*/true);
}

fileDigest fileHasher::hashFile(const std::string& path, int64_t limit) {
  platform::uniqueFd fd;
  if (int err = openContent(platform::kCwd, path.c_str(), &fd)) {
    fileDigest d;
    d.err = error::fromErrno("open " + path, err);
    return d;
  }
  return hashFd(fd.get(), limit, path);
}

fileDigest hashFile(const std::string& path, int64_t limit) { return fileHasher().hashFile(path, limit); }

}  // namespace tarn
