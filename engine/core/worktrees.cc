#include "core/scanner.h"

namespace tarn {

void scanner::worktrees() {}

}  // namespace tarn
