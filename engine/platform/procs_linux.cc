#include "platform/procs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dir_reader.h"

namespace tarn::platform {

namespace {

// The target of a /proc link such as "1234/exe", or "" when it cannot be
// read (a kernel thread, a process of another user, one that just ended).
std::string readProcLink(int procFd, const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(procFd, link.c_str(), target.data(), target.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // The kernel marks an executable or folder removed since it was opened.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  return target;
}

bool isPid(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A descriptor that is not 0, 1 or 2, so that installing the child's
// standard descriptors cannot overwrite it; `keep` owns any copy made.
int aboveStdio(int fd, uniqueFd* keep) {
  if (fd > STDERR_FILENO) return fd;
  keep->reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  return keep->get();
}

}  // namespace

int readProcessTable(processTable* table) {
  uniqueFd proc;
  if (int err = openFolder(AT_FDCWD, "/proc", &proc)) return err;
  dirReader reader;
  std::vector<dirEntry> entries;
  if (int err = reader.read(proc.get(), statPolicy::kindsOnly, &entries)) return err;
  // A /proc that lists no process at all, not even this one, is not the
  // process table (nothing mounted there).
  const std::string self = std::to_string(::getpid());
  if (std::none_of(entries.begin(), entries.end(), [&](const dirEntry& e) { return e.name == self; })) {
    return ENOENT;
  }
  for (const dirEntry& e : entries) {
    if (!isPid(e.name)) continue;
    std::string exe = readProcLink(proc.get(), e.name + "/exe");
    if (!exe.empty()) table->exes.push_back(std::move(exe));
    std::string cwd = readProcLink(proc.get(), e.name + "/cwd");
    if (!cwd.empty()) table->cwds.push_back(std::move(cwd));
  }
  return 0;
}

std::string executablePath() { return readProcLink(AT_FDCWD, "/proc/self/exe"); }

// glibc keeps the first argument for its error messages.
std::string programStartName() { return program_invocation_name == nullptr ? "" : program_invocation_name; }

int spawnProcess(const spawnSpec& spec, pid_t* pid) {
  uniqueFd keepIn, keepOut, keepErr;
  int in = aboveStdio(spec.stdinFd, &keepIn);
  int out = aboveStdio(spec.stdoutFd, &keepOut);
  int err = spec.stderrFd == spec.stdoutFd ? out : aboveStdio(spec.stderrFd, &keepErr);
  if (in < 0 || out < 0 || err < 0) return errno;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // Our own descriptors are all close-on-exec; this also keeps out any that
  // a library opened without the flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (spec.dir != nullptr) posix_spawn_file_actions_addchdir_np(&actions, spec.dir);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);

  int rc = ::posix_spawn(pid, spec.path, &actions, &attr, spec.argv, spec.envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

int makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

// Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
int exitNotifier(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool reapChild(pid_t pid, bool block, int* status) {
  for (;;) {
    pid_t got = ::waitpid(pid, status, block ? 0 : WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

void killProcessGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

std::string signalText(int sig) {
  const char* text = ::sigdescr_np(sig);
  if (text == nullptr) return "signal " + std::to_string(sig);
  std::string out = text;
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

std::string exitText(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? "" : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status unknown";
}

pid_t processId() { return ::getpid(); }

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

uint32_t realUserId() { return ::getuid(); }

uint32_t effectiveUserId() { return ::geteuid(); }

}  // namespace tarn::platform
