/*
 * Text screens for the plan and worktrees commands; each prints one fixed line and leaves the
 * report unread.
 */
#include <cstdio>

#include "core/screens.h"

namespace tarn {

void printPlan(const Report&) { std::puts("  The plan screen is not built yet."); }
void printWorktrees(const Report&) { std::puts("  The worktrees screen is not built yet."); }

}  // namespace tarn
