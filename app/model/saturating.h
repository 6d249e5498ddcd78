#pragma once

// Byte arithmetic that stops at the int64 limits instead of wrapping. Real
// byte counts are far from them; a hand-edited file or a corrupt report is
// not, and a wrapped sum would show a negative size or a wrong tank level.

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarn::room {

inline constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kInt64Max : kInt64Min;
  return sum;
}

inline int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kInt64Max : kInt64Min;
  return difference;
}

inline int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? kInt64Min : kInt64Max;
  return product;
}

// Truncates towards zero; values past either limit give that limit, NaN 0.
inline int64_t saturatingFromDouble(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  if (value >= 9223372036854775808.0) return kInt64Max;
  if (value < -9223372036854775808.0) return kInt64Min;
  return static_cast<int64_t>(value);
}

}  // namespace tarn::room
