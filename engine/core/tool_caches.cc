#include "core/scanner.h"

namespace tarn {

void scanner::toolCaches() {}

}  // namespace tarn
