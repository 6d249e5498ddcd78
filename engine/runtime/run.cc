#include "runtime/run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

#include "base/env.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "runtime/interrupt.h"
#include "platform/child_pipes.h"
#include "platform/file_io.h"
#include "runtime/task_group.h"
#include "platform/fs.h"
#include "platform/procs.h"

extern char** environ;

namespace tarn {

namespace {

using steadyClock = std::chrono::steady_clock;
using platform::uniqueFd;

constexpr duration kGitTimeout = std::chrono::seconds(30);

// How long output is still read once the program has ended or been killed.
// Whatever it wrote is in the pipe by then; only a process that escaped the
// group (a daemon it started) could still hold the pipe open, and it is not
// waited for.
constexpr auto kDrainGrace = std::chrono::seconds(1);

std::string_view envName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The engine's environment followed by `extra`, each name once with its last
// value: a C child would otherwise see whichever copy its getenv meets first.
std::vector<std::string> childEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  std::unordered_map<std::string, size_t> index;
  auto add = [&](std::string_view entry) {
    auto [it, fresh] = index.emplace(std::string(envName(entry)), env.size());
    if (fresh) {
      env.emplace_back(entry);
    } else {
      env[it->second] = std::string(entry);
    }
  };
  for (char** e = environ; e != nullptr && *e != nullptr; e++) add(*e);
  for (const std::string& entry : extra) add(entry);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Feeds `input` to the child, collects its output and waits for its end,
// killing its process group at `deadline`. Returns how it ended.
error pump(pid_t pid, uniqueFd out, uniqueFd in, const std::string& input,
           std::optional<steadyClock::time_point> deadline, std::string* collected) {
  int status = 0;
  if (!platform::exchangeWithChild(pid, std::move(out), std::move(in), input, deadline, kDrainGrace, collected,
                                   &status)) {
    // Only a killed child leaves the exchange unreaped. One stuck in the
    // kernel (a hung volume) would hold the caller; it is reaped in the
    // background.
    platform::killProcessGroup(pid);
    if (!platform::reapChild(pid, /*block=*/false, &status)) {
      // Without a thread the child stays a zombie until we exit.
      (void)backgroundTasks().tryStart([pid] {
        int ignored;
        platform::reapChild(pid, /*block=*/true, &ignored);
      });
      return error("signal: killed");
    }
  }
  const std::string ended = platform::exitText(status);
  return ended.empty() ? error() : error(ended);
}

}  // namespace

errorOr<std::string> lookPath(std::string_view name) {
  if (name.empty()) return error("exec: no command");
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string pathVar = envOr("PATH", "");
  std::string_view dirs = pathVar;
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (!isAbsPath(dir)) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (platform::isExecutable(candidate)) return candidate;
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
  bool nul = hasNulByte(cmd.dir);
  for (const auto& a : cmd.args) nul = nul || hasNulByte(a);
  for (const auto& e : cmd.extraEnv) nul = nul || hasNulByte(e);
  if (nul || hasNulByte(*path)) {
    result.err = error::fromErrno("fork/exec " + *path, EINVAL);
    return result;
  }
  if (!cmd.dir.empty()) {
    platform::fileStat st;
    int err = platform::statAt(platform::kCwd, cmd.dir.c_str(), &st, /*followLink=*/true);
    if (err == 0 && st.kind != platform::fileKind::folder) err = ENOTDIR;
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
  } else if (int err = platform::openNullDevice(platform::openAccess::read, &inRead)) {
    result.err = error::fromErrno("open /dev/null", err);
    return result;
  }
  uniqueFd errNull;
  if (!cmd.keepStderr) {
    if (int err = platform::openNullDevice(platform::openAccess::write, &errNull)) {
      result.err = error::fromErrno("open /dev/null", err);
      return result;
    }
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
  if (cmd.timeout > duration::zero()) deadline = steadyClock::now() + cmd.timeout;
  static const std::string kNoInput;
  result.err =
      pump(pid, std::move(outRead), std::move(inWrite), cmd.input ? *cmd.input : kNoInput, deadline, &result.out);
  childEnded(pid);
  return result;
}

commandOutput run(duration timeout, std::string_view dir, std::string_view name,
                  const std::vector<std::string>& args) {
  return runCommand({.name = std::string(name), .args = args, .timeout = timeout, .dir = std::string(dir)});
}

commandOutput gitRun(std::string_view dir, const std::vector<std::string>& args) {
  std::vector<std::string> gitArgs = {"-C", std::string(dir)};
  gitArgs.insert(gitArgs.end(), args.begin(), args.end());
  commandOutput result = runCommand({.name = "git",
                                     .args = std::move(gitArgs),
                                     .timeout = kGitTimeout,
                                     .extraEnv = {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0"}});
  result.out = std::string(trimSpace(result.out));
  return result;
}

commandOutput runEnv(duration timeout, const std::vector<std::string>& extraEnv, std::string_view name,
                     const std::vector<std::string>& args) {
  return runCommand(
      {.name = std::string(name), .args = args, .timeout = timeout, .extraEnv = extraEnv, .keepStderr = true});
}

error startCommand(std::string_view name, const std::vector<std::string>& args) {
  errorOr<std::string> path = lookPath(name);
  if (!path.ok()) return path.err();
  std::vector<std::string> argvText = {std::string(name)};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = childEnv({});
  std::vector<char*> argv = pointers(argvText);
  std::vector<char*> envp = pointers(envText);
  uniqueFd null;
  if (int err = platform::openNullDevice(platform::openAccess::readWrite, &null)) {
    return error::fromErrno("open /dev/null", err);
  }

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
