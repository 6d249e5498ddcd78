/*
 * Lets a forked child ask for SIGTERM when the process that started it dies, and end at once if
 * that has already happened.
 */
#include "model/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarn::room {

void endWithParentInChild(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(1);
}

std::function<void()> endWithThisProcess() {
  const pid_t parent = ::getpid();
  return [parent] { endWithParentInChild(parent); };
}

}  // namespace tarn::room
