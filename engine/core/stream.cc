/*
 * Writes one line to standard error and ends the process with status 1.
 */
#include "core/stream.h"

#include <cstdio>
#include <cstdlib>

namespace tarn {

void streamStatus() {
  std::fputs("tarn: status --json --progress is not built yet\n", stderr);
  std::exit(1);
}

}  // namespace tarn
