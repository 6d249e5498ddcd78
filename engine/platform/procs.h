#pragma once

// Processes as the engine needs them: starting a child in its own process
// group with chosen descriptors, waiting for it, killing its whole group,
// and, where the system offers it, a table of what runs and where.
//
// Calls return 0 or an errno value and never throw. Any thread may call
// anything; nothing here keeps shared state.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::platform {

// What runs on the machine: the executable of every process and the
// working folder of every process, as two independent lists.
struct processTable {
  std::vector<std::string> exes;
  std::vector<std::string> cwds;
};

// Fills `table` from the system's own process information. Returns 0; the
// errno that kept the table from being read (it is then incomplete and must
// not be used); or ENOSYS, leaving it untouched, on systems where callers
// must ask the process lister programs instead. Processes whose details
// cannot be read (other users', ones that just ended) are left out.
int readProcessTable(processTable* table);

// The running program's executable as the system reports it (absolute, its
// links resolved where the system resolves them), or "" when it reports
// none.
std::string executablePath();
// The name the program was started by (its first argument), or "".
std::string programStartName();

// A child to start: `path` is run with `argv` and exactly `envp` (both
// null-terminated), in `dir` when it is not null. Descriptors 0, 1 and 2 of
// the child are `stdinFd`, `stdoutFd` and `stderrFd`; no other descriptor
// reaches it. It gets a process group of its own, every signal at its
// default action and no blocked signal.
struct spawnSpec {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};
int spawnProcess(const spawnSpec& spec, pid_t* pid);

// A pipe with both ends close-on-exec.
int makePipe(int fds[2]);

// A descriptor that polls readable once the child `pid` has ended (it does
// not reap it), or -1 when the system cannot give one; the caller closes it.
int exitNotifier(pid_t pid);

// Reaps the child: blocks until it ends when `block` is true. Returns true
// with its wait status when it has ended.
bool reapChild(pid_t pid, bool block, int* status);

// SIGKILL to every process of the child's group (the child leads it).
void killProcessGroup(pid_t pid);

// The lower-case description of a signal: "killed", "terminated".
std::string signalText(int sig);

// How a child ended, from the status reapChild gave, as a message: "" when
// it exited with status 0, "exit status 3", "signal: killed", "signal:
// segmentation fault (core dumped)".
std::string exitText(int status);

// This process's id.
pid_t processId();

// Whether no process has the id `pid` at all; a process of another user,
// which may not be signalled, still exists.
bool processGone(pid_t pid);

// The user this process runs for (its real user id), and the user whose
// rights it acts with (its effective user id).
uint32_t realUserId();
uint32_t effectiveUserId();

}  // namespace tarn::platform
