#pragma once

// The signals by which the user ends a program (Ctrl-C, a kill, a closed
// terminal), taken by a thread of the program's choosing; and ending the
// process at once, on those or on a fault.
//
// A blocked signal is blocked for the calling thread and every thread it
// starts afterwards, so blocking belongs at the start of main.

namespace tarn::platform {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Returns 0 or the
// errno.
int blockEndSignals();
void unblockEndSignals();

// Waits until one of the three blocked signals arrives and takes it: its
// number. Interrupted waits are retried.
int waitEndSignal();

// A write to a pipe or socket whose reader has gone fails with EPIPE
// instead of ending the process. Started children get the default back.
void ignoreBrokenPipes();

// Ends the process at once with `status`: no exit handlers, no flush of C
// streams.
[[noreturn]] void exitNow(int status);

// From here on a fault (segmentation fault, bus error, arithmetic fault,
// illegal instruction, abort) ends the process at once with `status`,
// handled on a stack of its own so that a stack overflow reaches it too.
void exitQuietlyOnFault(int status);

}  // namespace tarn::platform
