#include "base/numbers.h"

#include <charconv>
#include <cmath>

namespace tarn {

namespace {

// from_chars takes no "+"; one may stand before the digits, not before "-".
bool dropPlus(std::string_view& text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return false;
  }
  return !text.empty();
}

}  // namespace

std::optional<double> parseFloat(std::string_view text) {
  if (!dropPlus(text)) return std::nullopt;
  // from_chars would take "inf", "nan" and hex digits in general mode only
  // through words and prefixes; refuse anything that is not decimal.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) {
      return std::nullopt;
    }
  }
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<int64_t> parseInt(std::string_view text) {
  if (!dropPlus(text)) return std::nullopt;
  int64_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace tarn
