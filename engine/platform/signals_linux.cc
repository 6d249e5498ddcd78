/*
 * End signals are blocked with pthread_sigmask and taken synchronously by sigwait. Faults go to
 * one handler that runs on a static alternate stack and calls _exit with the status kept in
 * gFaultStatus, so exitQuietlyOnFault must run before the fault for its status to count.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tarn::platform {

namespace {

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Read by the fault handler, so an atomic that needs no lock.
std::atomic<int> gFaultStatus{0};

}  // namespace

int blockEndSignals() {
  const sigset_t set = endSignals();
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockEndSignals() {
  const sigset_t set = endSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int waitEndSignal() {
  const sigset_t set = endSignals();
  int sig = 0;
  // sigwait returns an error number rather than setting errno; any nonzero result is simply waited
  // on again.
  while (::sigwait(&set, &sig) != 0) {
  }
  return sig;
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void exitNow(int status) { ::_exit(status); }

void exitQuietlyOnFault(int status) {
  gFaultStatus.store(status);
  // Static so the stack outlives this call; the handler needs little of it, since it only loads
  // the status and calls _exit.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = [](int) { ::_exit(gFaultStatus.load()); };
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace tarn::platform
