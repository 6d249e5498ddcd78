/*
 * Stores the status in a global and installs one handler for the five crash signals that calls
 * _exit with it, running on a static 64 KiB alternate stack so a stack overflow still reaches the
 * handler.
 */
#include "platform/faults.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace tarn::platform {
namespace {

volatile sig_atomic_t gFaultStatus = 0;

}  // namespace

void exitOnFaults(int status) {
  gFaultStatus = status;
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = [](int) { ::_exit(gFaultStatus); };
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace tarn::platform
