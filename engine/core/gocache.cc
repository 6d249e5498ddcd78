#include "core/scanner.h"

namespace tarn {

void scanner::goBuildCache() {}
void scanner::goModCache() {}

}  // namespace tarn
