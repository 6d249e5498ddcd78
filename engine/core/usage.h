#pragma once

namespace tarn {

// The usage text, on standard output.
void printUsage();

}  // namespace tarn
