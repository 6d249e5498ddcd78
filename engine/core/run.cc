/*
 * Runs external programs as child processes and collects what they print. lookPath finds the
 * program on PATH, runCommand checks its arguments, builds argv and an environment with duplicate
 * names merged, wires stdin, stdout and stderr to pipes or /dev/null, spawns it and hands the
 * pipes to pump, which feeds input, reads output and reaps the child, killing its process group at
 * the deadline. run, gitRun and runEnv are presets over runCommand; startCommand launches a
 * program without waiting for it, and countLines counts non-blank lines of output.
 */
#include "core/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <unordered_map>

#include "base/env.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "core/interrupt.h"
#include "core/task_group.h"
#include "platform/fs.h"
#include "platform/procs.h"

// The process's own environment, which childEnv copies for every child.
extern char** environ;

namespace tarn {

namespace {

using steadyClock = std::chrono::steady_clock;
using platform::uniqueFd;

// Used by gitRun alone: any git call is killed after thirty seconds.
constexpr duration kGitTimeout = std::chrono::seconds(30);

// How long output is still read once the program has ended or been killed.
// Whatever it wrote is in the pipe by then; only a process that escaped the
// group (a daemon it started) could still hold the pipe open, and it is not
// waited for.
constexpr auto kDrainGrace = std::chrono::seconds(1);

// Polls in short slices where the system gives no descriptor for a child's
// end, to notice it without a signal handler.
constexpr int kExitPollMs = 20;

// The name is everything before the first '='; an entry without '=' is all name.
std::string_view envName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The engine's environment followed by `extra`, each name once with its last
// value: a C child would otherwise see whichever copy its getenv meets first.
std::vector<std::string> childEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  std::unordered_map<std::string, size_t> index;
  auto add = [&](std::string_view entry) {
    // The first entry with a name fixes its position and later ones overwrite it in place: with
    // PATH=/a in environ and PATH=/b in extra, the child gets one PATH=/b where PATH=/a stood.
    auto [it, fresh] = index.emplace(std::string(envName(entry)), env.size());
    if (fresh) {
      env.emplace_back(entry);
    } else {
      env[it->second] = std::string(entry);
    }
  };
  // A null environ yields only the extra entries.
  for (char** e = environ; e != nullptr && *e != nullptr; e++) add(*e);
  for (const std::string& entry : extra) add(entry);
  return env;
}

// Pointers into the strings themselves, ending in the null an exec needs; `texts` must outlive the
// result and must not change size meanwhile.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

bool isExecutableFile(const std::string& path) {
  // stat follows links, so a link to an executable file counts; AT_EACCESS checks execute
  // permission with the effective ids, as exec would.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Exit code 0 gives no error, code 2 gives "exit status 2", and a signal gives its text, with a
// note when a core was dumped.
error exitError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? error() : error("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + platform::signalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return error(text);
  }
  return error("exit status unknown");
}

int msUntil(steadyClock::time_point when) {
  // Rounded up so that poll does not wake just before the time, and kept between 0 and 60 seconds:
  // 1.2 ms left gives 2, a time already passed gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - steadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

// Feeds `input` to the child, collects its output and waits for its end,
// killing its process group at `deadline`. Returns how it ended.
error pump(pid_t pid, uniqueFd out, uniqueFd in, const std::string& input,
           std::optional<steadyClock::time_point> deadline, std::string* collected) {
  // May be invalid where the system has no such descriptor; the loop then polls in kExitPollMs
  // slices instead.
  uniqueFd exitFd(platform::exitNotifier(pid));
  // Non-blocking, so that a child that reads slowly never stops the loop on a write.
  if (in.valid()) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // Closing at once lets a child that reads stdin see end of input straight away.
  if (in.valid() && input.empty()) in.reset();

  bool ended = false;
  int status = 0;
  // Set once the child has ended or been killed: reading stops there.
  std::optional<steadyClock::time_point> drainUntil;
  char buf[64 * 1024];

  // Goes on until the child is reaped and its output has closed, unless the drain time runs out or
  // poll fails.
  while (!ended || out.valid()) {
    steadyClock::time_point now = steadyClock::now();
    // The group is killed once only: drainUntil is set here, so later rounds skip this.
    if (!ended && !drainUntil && deadline && now >= *deadline) {
      platform::killProcessGroup(pid);
      drainUntil = now + kDrainGrace;
    }
    if (drainUntil && now >= *drainUntil) break;

    pollfd fds[3];
    nfds_t n = 0;
    int outAt = -1, inAt = -1, exitAt = -1;
    // Each index records the slot its descriptor took, or stays -1 when it is not polled this
    // round.
    if (out.valid()) fds[outAt = n++] = {out.get(), POLLIN, 0};
    if (in.valid()) fds[inAt = n++] = {in.get(), POLLOUT, 0};
    if (!ended && exitFd.valid()) fds[exitAt = n++] = {exitFd.get(), POLLIN, 0};
    int waitMs = -1;
    if (drainUntil) {
      waitMs = msUntil(*drainUntil);
    } else if (deadline && !ended) {
      waitMs = msUntil(*deadline);
    }
    // Without an exit descriptor nothing would wake poll when the child ends, so the wait is
    // capped at 20 ms to try reaping.
    if (!ended && !exitFd.valid() && (waitMs < 0 || waitMs > kExitPollMs)) waitMs = kExitPollMs;

    int ready = ::poll(fds, n, waitMs);
    // EINTR just starts another round; any other poll error leaves the loop.
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && outAt >= 0 && fds[outAt].revents != 0) {
      ssize_t got = ::read(out.get(), buf, sizeof buf);
      if (got > 0) {
        collected->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.reset();
      }
    }
    if (ready > 0 && inAt >= 0 && fds[inAt].revents != 0) {
      ssize_t put = ::write(in.get(), input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A program that stops reading (or has ended) gets no more.
      if (written == input.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) in.reset();
    }
    // With an exit descriptor, reaping is tried only when it fires; without one, every round until
    // the child has ended.
    bool mayHaveEnded = exitAt >= 0 ? (ready > 0 && fds[exitAt].revents != 0) : !ended;
    if (mayHaveEnded && platform::reapChild(pid, /*block=*/false, &status)) {
      ended = true;
      in.reset();
      // Reading goes on after the end only until the pipe closes or the grace second passes,
      // whichever comes first.
      if (!drainUntil) drainUntil = steadyClock::now() + kDrainGrace;
    }
  }
  if (!ended) {
    // Only a killed child leaves the loop unreaped. One stuck in the kernel
    // (a hung volume) would hold the caller; it is reaped in the background.
    platform::killProcessGroup(pid);
    if (!platform::reapChild(pid, /*block=*/false, &status)) {
      // Without a thread the child stays a zombie until we exit.
      (void)backgroundTasks().tryStart([pid] {
        int ignored;
        platform::reapChild(pid, /*block=*/true, &ignored);
      });
      // No status was collected, so the kill is reported as the ending.
      return error("signal: " + platform::signalText(SIGKILL));
    }
  }
  // A reaped child's status becomes an error, or none for exit code 0.
  return exitError(status);
}

}  // namespace

errorOr<std::string> lookPath(std::string_view name) {
  // Names with a slash are used as they stand, unchecked; relative and empty PATH entries are
  // skipped, so PATH=/usr/bin::bin with "git" tries only /usr/bin/git.
  if (name.empty()) return error("exec: no command");
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string pathVar = envOr("PATH", "");
  std::string_view dirs = pathVar;
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // With no colon left this was the last entry, and the loop ends after it.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (!isAbsPath(dir)) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return error("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

commandOutput runCommand(const command& cmd) {
  commandOutput result;
  auto path = lookPath(cmd.name);
  if (!path.ok()) {
    result.err = path.err();
    return result;
  }
  // A NUL byte would cut the C string the child receives, so any in the path, dir, arguments or
  // extra environment fails as EINVAL before a process starts.
  bool nul = hasNulByte(cmd.dir);
  for (const auto& a : cmd.args) nul = nul || hasNulByte(a);
  for (const auto& e : cmd.extraEnv) nul = nul || hasNulByte(e);
  if (nul || hasNulByte(*path)) {
    result.err = error::fromErrno("fork/exec " + *path, EINVAL);
    return result;
  }
  if (!cmd.dir.empty()) {
    struct stat st;
    // The folder is checked here so that a missing one or a file fails with a chdir error naming
    // it, not as a spawn failure.
    int err = ::stat(cmd.dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) {
      result.err = error::fromErrno("chdir " + cmd.dir, err);
      return result;
    }
  }

  std::vector<std::string> argvText;
  argvText.push_back(cmd.name);
  argvText.insert(argvText.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> envText = childEnv(cmd.extraEnv);
  std::vector<char*> argv = pointers(argvText);
  std::vector<char*> envp = pointers(envText);

  int outPipe[2];
  if (int err = platform::makePipe(outPipe)) {
    result.err = error::fromErrno("pipe", err);
    return result;
  }
  uniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
  uniqueFd inRead, inWrite;
  if (cmd.input) {
    int inPipe[2];
    if (int err = platform::makePipe(inPipe)) {
      result.err = error::fromErrno("pipe", err);
      return result;
    }
    inRead.reset(inPipe[0]);
    inWrite.reset(inPipe[1]);
  } else {
    // Without input the child reads /dev/null and sees end of input at once.
    inRead.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  uniqueFd errNull;
  // Stderr is dropped unless keepStderr, which sends it into the same pipe as stdout, interleaved.
  if (!cmd.keepStderr) errNull.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // errno still holds the failure of whichever open did not succeed.
  if (!inRead.valid() || (!cmd.keepStderr && !errNull.valid())) {
    result.err = error::fromErrno("open /dev/null", errno);
    return result;
  }

  platform::spawnSpec spec;
  spec.path = path->c_str();
  spec.argv = argv.data();
  spec.envp = envp.data();
  spec.dir = cmd.dir.empty() ? nullptr : cmd.dir.c_str();
  spec.stdinFd = inRead.get();
  spec.stdoutFd = outWrite.get();
  spec.stderrFd = cmd.keepStderr ? outWrite.get() : errNull.get();
  pid_t pid;
  // The spawn goes through startChild, and childEnded follows once pump has reaped or given up on
  // the child.
  int spawnErr = startChild([&spec](pid_t* started) { return platform::spawnProcess(spec, started); }, &pid);
  // The child holds its own copies; ours must go for the pipe to end.
  inRead.reset();
  outWrite.reset();
  errNull.reset();
  if (spawnErr != 0) {
    result.err = error::fromErrno("fork/exec " + *path, spawnErr);
    return result;
  }

  std::optional<steadyClock::time_point> deadline;
  // A timeout of zero or less sets no deadline, so pump waits for the child however long it runs.
  if (cmd.timeout > duration::zero()) deadline = steadyClock::now() + cmd.timeout;
  static const std::string kNoInput;
  result.err =
      pump(pid, std::move(outRead), std::move(inWrite), cmd.input ? *cmd.input : kNoInput, deadline, &result.out);
  childEnded(pid);
  return result;
}

commandOutput run(duration timeout, std::string_view dir, std::string_view name,
                  const std::vector<std::string>& args) {
  // Stderr is dropped and the output kept as printed, without trimming.
  return runCommand({.name = std::string(name), .args = args, .timeout = timeout, .dir = std::string(dir)});
}

commandOutput gitRun(std::string_view dir, const std::vector<std::string>& args) {
  // -C makes git work in `dir` while the child itself starts in the engine's own folder.
  std::vector<std::string> gitArgs = {"-C", std::string(dir)};
  gitArgs.insert(gitArgs.end(), args.begin(), args.end());
  commandOutput result = runCommand({.name = "git",
                                     .args = std::move(gitArgs),
                                     .timeout = kGitTimeout,
                                     .extraEnv = {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0"}});
  // Leading and trailing whitespace, such as git's final newline, is removed from the output.
  result.out = std::string(trimSpace(result.out));
  return result;
}

commandOutput runEnv(duration timeout, const std::vector<std::string>& extraEnv, std::string_view name,
                     const std::vector<std::string>& args) {
  // Unlike run, stderr is kept, mixed into the output, and the child starts in the engine's own
  // folder.
  return runCommand(
      {.name = std::string(name), .args = args, .timeout = timeout, .extraEnv = extraEnv, .keepStderr = true});
}

// Launches a program with stdin, stdout and stderr on /dev/null and returns once it is spawned;
// its exit status is never reported and no timeout applies.
error startCommand(std::string_view name, const std::vector<std::string>& args) {
  errorOr<std::string> path = lookPath(name);
  if (!path.ok()) return path.err();
  std::vector<std::string> argvText = {std::string(name)};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = childEnv({});
  std::vector<char*> argv = pointers(argvText);
  std::vector<char*> envp = pointers(envText);
  uniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return error::fromErrno("open /dev/null", errno);

  platform::spawnSpec spec;
  spec.path = path->c_str();
  spec.argv = argv.data();
  spec.envp = envp.data();
  spec.stdinFd = spec.stdoutFd = spec.stderrFd = null.get();
  pid_t pid;
  if (int err = platform::spawnProcess(spec, &pid)) return error::fromErrno("fork/exec " + *path, err);
  // No thread to wait with: the child stays a zombie until we exit.
  (void)backgroundTasks().tryStart([pid] {
    int status;
    platform::reapChild(pid, /*block=*/true, &status);
  });
  return {};
}

int countLines(std::string_view text) {
  // Counts lines that hold more than whitespace: "a\n\n b\n" gives 2, and a final newline adds no
  // empty line.
  int count = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!trimSpace(line).empty()) count++;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return count;
}

}  // namespace tarn
