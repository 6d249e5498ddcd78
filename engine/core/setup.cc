#include "core/setup.h"

#include <cstdio>
#include <cstdlib>

namespace tarn {

std::vector<SetupItem> setupItems() { return {}; }

void cmdSetup(const std::vector<std::string>&) {
  std::fputs("tarn: setup is not built yet\n", stderr);
  std::exit(2);
}

}  // namespace tarn
