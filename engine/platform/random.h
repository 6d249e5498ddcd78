#pragma once

// The system's secure random source, for secrets that must not be guessed
// (the dashboard's per-run token).

#include <cstddef>

namespace tarn::platform {

// Fills `buf` with `n` bytes from the kernel's secure random source, waiting
// until it is ready. Returns 0 or an errno value. Any thread.
int secureRandom(void* buf, size_t n);

}  // namespace tarn::platform
