// Measures one tree the way the reclaim scan does and prints the totals, so
// a script can time it against du. Usage: bench_walk ROOT [--private]

#include <cstdio>
#include <cstring>

#include "runtime/size.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_walk ROOT [--private]\n");
    return 2;
  }
  const bool wantPrivate = argc > 2 && std::strcmp(argv[2], "--private") == 0;
  tarn::treeSize t = tarn::walk(argv[1], wantPrivate, nullptr);
  std::printf("%lld bytes %lld private %lld files\n", static_cast<long long>(t.bytes),
              static_cast<long long>(t.privateBytes), static_cast<long long>(t.files));
  return 0;
}
