#pragma once

namespace tarn::platform {

// From now on a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) ends the
// process at once with `status`, for a command whose caller must never see
// it fail. The handler runs on a stack of its own so that a stack overflow
// reaches it. Call once, from the main thread.
void exitOnFaults(int status);

}  // namespace tarn::platform
