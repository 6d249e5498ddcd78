/*
 * Stub for free: prints that it is not built and exits with status 1.
 */
#include "core/free_cmd.h"

#include <cstdio>
#include <cstdlib>

namespace tarn {

void cmdFree(const flagSet&) {
  std::fputs("tarn: free is not built yet\n", stderr);
  std::exit(1);
}

}  // namespace tarn
