#include <cstdio>

#include "core/screens.h"

namespace tarn {

void printStatus(const Report&) { std::puts("  The status screen is not built yet."); }

}  // namespace tarn
