#include "core/scanner.h"

namespace tarn {

void scanner::snapshots() {}

}  // namespace tarn
