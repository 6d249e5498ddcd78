#include "core/scanner.h"

namespace tarn {

void scanner::dedupe() {}

}  // namespace tarn
