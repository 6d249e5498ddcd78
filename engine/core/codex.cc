#include "core/scanner.h"

namespace tarn {

void scanner::codex() {}

}  // namespace tarn
