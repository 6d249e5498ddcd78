#pragma once

// Homebrew is run from fixed places only ("/opt/homebrew/bin/brew", then
// "/usr/local/bin/brew"), never looked up on PATH or named by the
// environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// For tests only: the places tried for Homebrew, in order; an empty list
// brings back the fixed places. Call before a scan starts, not during one.
void setBrewCandidatesForTest(std::vector<std::string> paths);

// The bytes in Homebrew's dry-run cleanup output ("... free approximately
// 1.2GB ..."): the first size line, decimal units; nullopt without one.
// A number that does not read (1.2.3) counts as 0.
std::optional<int64_t> brewCleanupBytes(std::string_view output);

}  // namespace tarn
