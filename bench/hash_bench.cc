// Hashes files the way the identical-file step does (one hasher, whole files
// read through their descriptors) and prints the throughput, to compare with
// `openssl speed -evp sha256` on one core.
//
// Usage: bench_hash [--read-only] FILE... (or a list of paths, one a line,
// on standard input when no file is given). --read-only opens and reads the
// files the same way without digesting them: what the kernel's part costs.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/file_hash.h"

namespace {

// Reads the whole file through the hasher's way of opening it, in pieces of
// the hasher's size, and returns the bytes read.
int64_t readWhole(const std::string& path, std::vector<char>& buf) {
  tarn::platform::uniqueFd fd;
  if (tarn::openContent(AT_FDCWD, path.c_str(), &fd) != 0) return 0;
  int64_t bytes = 0;
  for (ssize_t n; (n = ::read(fd.get(), buf.data(), buf.size())) > 0;) bytes += n;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool readOnly = argc > 1 && std::string(argv[1]) == "--read-only";
  std::vector<std::string> paths(argv + 1 + (readOnly ? 1 : 0), argv + argc);
  if (paths.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty()) paths.push_back(line);
    }
  }
  tarn::fileHasher hasher;
  std::vector<char> buf(256 << 10);
  auto once = [&](const std::string& p) { return readOnly ? readWhole(p, buf) : hasher.hashFile(p, 0).bytesRead; };
  int64_t bytes = 0;
  // Once to warm the cache, once timed.
  for (const auto& p : paths) once(p);
  // CPU time too: on a shared machine the wall time also counts the time
  // other work held the core, and openssl speed reports CPU time.
  auto cpuNow = [] {
    struct timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  };
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuNow();
  for (const auto& p : paths) bytes += once(p);
  const double cpu = cpuNow() - cpuStart;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("files=%zu bytes=%lld seconds=%.3f mb_per_s=%.1f cpu_seconds=%.3f cpu_mb_per_s=%.1f\n", paths.size(),
              static_cast<long long>(bytes), s, bytes / s / 1e6, cpu, bytes / cpu / 1e6);
  return 0;
}
