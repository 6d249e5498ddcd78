#pragma once

// Ending the process on SIGINT, SIGTERM and SIGHUP without leaving anything
// behind. Children run in process groups of their own (so a time-out can
// kill all they started), which also keeps a Ctrl-C at the terminal from
// reaching them; without this, a hanging `go env` would outlive tarn. On
// one of the three signals tarn kills the process group of every child it
// is running, lets the live display wipe its lines, and exits with 128 plus
// the signal's number (130, 143, 129). State files need nothing: they are
// replaced whole, never edited in place.
//
// Any thread may start children and register cleanups; the registry is
// guarded by one mutex, which the signal thread keeps once it has begun to
// end the process, so nothing new starts after the kill.

#include <functional>

#include "platform/procs.h"  // pid_t

namespace tarn {

// Blocks the three signals in the calling thread, and so in every thread
// it starts afterwards, and waits for them on a thread of its own. Call at
// the start of main, before any other thread starts. Without it (in tests)
// the signals keep their default actions and the registry below is only
// bookkeeping.
void handleInterrupts();

// Starts a child with `spawn` (which fills in its process id and returns 0
// or an errno) and records the child, which must lead a process group of
// its own, until childEnded. Once the process is ending, nothing is started
// and the result is EINTR.
int startChild(const std::function<int(pid_t*)>& spawn, pid_t* pid);

// The child `pid` has ended, or has been killed; it is no longer killed on
// an interrupt. Call it at the latest right after reaping it, before its
// process id can be reused.
void childEnded(pid_t pid);

// Work to do before an interrupted process exits, for as long as the value
// lives: quick, and safe to run on the signal thread while other threads
// still run (it must take no lock that the thread interrupted could hold
// for long). The live display wipes its lines this way.
class interruptCleanup {
 public:
  explicit interruptCleanup(std::function<void()> cleanup);
  ~interruptCleanup();
  interruptCleanup(const interruptCleanup&) = delete;
  interruptCleanup& operator=(const interruptCleanup&) = delete;

 private:
  std::function<void()> cleanup_;
};

}  // namespace tarn
