#pragma once

// Homebrew is run from the fixed places of the scan's options only
// (scanOptions::brewPaths), never looked up on PATH or named by the
// environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The bytes in Homebrew's dry-run cleanup output ("... free approximately
// 1.2GB ..."): the first size line, decimal units; nullopt without one.
// A number that does not read (1.2.3) counts as 0.
std::optional<int64_t> brewCleanupBytes(std::string_view output);

}  // namespace tarn
