#pragma once

#include <string>
#include <string_view>

namespace tarn {

// The environment variable's value when it is set and not empty, else
// `fallback`.
std::string envOr(const char* name, std::string_view fallback);

}  // namespace tarn
