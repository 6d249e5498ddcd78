#include "core/scanner.h"

namespace tarn {

void scanner::temp() {}

}  // namespace tarn
