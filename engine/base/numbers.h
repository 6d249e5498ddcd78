#pragma once

// Strict number parsing for values users type: plain decimal only (an
// optional sign, digits, a fraction, an exponent), no hex, no "inf" or "nan"
// words, no surrounding spaces, no locale; out-of-range values refused.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn {

std::optional<double> parseFloat(std::string_view text);
std::optional<int64_t> parseInt(std::string_view text);

}  // namespace tarn
