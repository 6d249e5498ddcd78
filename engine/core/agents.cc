#include "core/scanner.h"

namespace tarn {

void scanner::claude() {}
void scanner::otherAgents() {}

}  // namespace tarn
