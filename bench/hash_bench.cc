// Hashes files the way the identical-file step does (one hasher, whole files
// read through their descriptors) and prints the throughput, to compare with
// `openssl speed -evp sha256` on one core.
//
// Usage: bench_hash FILE... (or a list of paths, one a line, on standard
// input when no file is given)

#include <time.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/file_hash.h"

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty()) paths.push_back(line);
    }
  }
  tarn::fileHasher hasher;
  int64_t bytes = 0;
  // Once to warm the cache, once timed.
  for (const auto& p : paths) hasher.hashFile(p, 0);
  // CPU time too: on a shared machine the wall time also counts the time
  // other work held the core, and openssl speed reports CPU time.
  auto cpuNow = [] {
    struct timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  };
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuNow();
  for (const auto& p : paths) bytes += hasher.hashFile(p, 0).bytesRead;
  const double cpu = cpuNow() - cpuStart;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("files=%zu bytes=%lld seconds=%.3f mb_per_s=%.1f cpu_seconds=%.3f cpu_mb_per_s=%.1f\n", paths.size(),
              static_cast<long long>(bytes), s, bytes / s / 1e6, cpu, bytes / cpu / 1e6);
  return 0;
}
