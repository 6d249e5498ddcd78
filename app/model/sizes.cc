#include "model/sizes.h"

#include <charconv>
#include <cmath>

namespace tarn::room {

namespace {

// printf's "%.Nf" digits without its locale: a Qt application sets the
// process locale from the environment, and under a comma locale printf
// would write "123,5". to_chars rounds exactly as printf does.
QString fixed(double value, int decimals, const char* unit) {
  char digits[400];  // enough for any double in fixed notation
  auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return QStringLiteral("?") + QLatin1String(unit);
  return QString::fromLatin1(digits, static_cast<int>(end - digits)) + QLatin1String(unit);
}

}  // namespace

QString fmtGB(int64_t bytes) {
  if (bytes >= 1'000'000'000) return fixed(static_cast<double>(bytes) / 1e9, 1, " GB");
  if (bytes >= 1'000'000) return fixed(static_cast<double>(bytes) / 1e6, 0, " MB");
  if (bytes > 0) return QStringLiteral("<1 MB");
  return QStringLiteral("0 GB");
}

QString fmtWholeGB(int64_t bytes) {
  double gb = static_cast<double>(bytes) / 1e9;
  return fixed(gb, gb == std::round(gb) ? 0 : 1, " GB");
}

}  // namespace tarn::room
