#pragma once

// What kind of file a large file is, from its name, and the threshold at
// which a file counts as large.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The eleven kinds in display order: video, image, audio, archive,
// disk-image, installer, vm, model, database, document, other.
extern const std::vector<std::string> largeKinds;

// Allocated bytes from which a file counts as large unless a scan's options
// say otherwise: 100 MiB.
inline constexpr int64_t kDefaultLargeMin = 104857600;

inline constexpr size_t kMaxLargeFiles = 500;

// One of largeKinds, from the file's name (and its path and size for the
// few names that need them).
std::string kindOf(std::string_view path, int64_t allocated);

}  // namespace tarn
