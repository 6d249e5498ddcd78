#pragma once

#include <cstdio>

namespace tarn {

// The usage text, written to `out`.
void printUsage(std::FILE* out);

}  // namespace tarn
