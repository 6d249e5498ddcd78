/*
 * Runs a program with its standard input and output as pipes and its standard error drained into a
 * mutex-guarded string by a background thread. The constructor makes the three pipes
 * close-on-exec, passes the child's ends to spawnProgram and then closes them in the parent, so
 * reads on the parent's ends can reach end-of-file. All reads go through fill, which polls
 * standard output against one deadline and keeps bytes not yet returned in buffered_ between
 * calls. wait caches the exit status, and the destructor and signal act only on a child not yet
 * reaped.
 */
#include "live_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn::testing {
namespace {

using steadyClock = std::chrono::steady_clock;

// Clamped at zero because poll treats a negative timeout as waiting forever, so a deadline that
// has passed must become an immediate check.
int msLeft(steadyClock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - steadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Gives a shell-style code: a normal exit yields its own status, while a signal yields 128 plus
// the signal number, so SIGKILL (9) gives 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

LiveChild::LiveChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& cwd) {
  int in[2], out[2], err[2];
  // On failure the object keeps pid_ at -1 and in_ and out_ at -1, so writeLine, the reads and
  // wait all return early.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  // The return value is an errno value, as its use with strerror shows. The parent closes the
  // child's ends whatever happened, because an open write end here would keep out_ from ever
  // reaching end-of-file.
  const int rc = spawnProgram(argv, env, cwd, in[0], out[1], err[1], &pid_);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    // Resetting pid_ makes the destructor, signal and wait treat the program as never started.
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  in_ = in[1];
  out_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);  // a program that stopped reading is no crash of ours
  // The thread owns the read end of standard error. It reads until end-of-file or an error other
  // than EINTR, appending under errMu_ so that errText can copy concurrently.
  errReader_ = std::thread([this, fd = err[0]] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      std::lock_guard<std::mutex> lock(errMu_);
      err_.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  });
}

LiveChild::~LiveChild() {
  // The kill runs only when wait has not already reaped the child, so a pid reused by another
  // process is never signalled. waitpid is retried on EINTR.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  // Standard error ends once the program and everything it started holding
  // it are gone.
  if (errReader_.joinable()) errReader_.join();
}

// Loops because write may take only part of the text. EINTR is retried. Any other error, such as
// EPIPE once the program is gone, returns false, as does a closed input.
bool LiveChild::writeLine(const std::string& line) {
  if (in_ < 0) return false;
  const std::string text = line + "\n";
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(in_, text.data() + at, text.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

// The program then sees end-of-file on its input, and later writeLine calls return false.
void LiveChild::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// The deadline becomes one absolute time, so several partial reads within one call share it. A
// poll timeout or error returns false with buffered_ intact. At end-of-file out_ is closed, and
// whatever is already buffered can still satisfy ready.
template <class Ready>
bool LiveChild::fill(milliseconds deadline, Ready ready) {
  const auto until = steadyClock::now() + deadline;
  char buf[4096];
  while (!ready()) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int rc = ::poll(&p, 1, msLeft(until));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return ready();
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// For example, a buffer of "a\nb" returns "a" and keeps "b". A last line with no line feed is
// never returned.
std::optional<std::string> LiveChild::readLine(milliseconds deadline) {
  if (!fill(deadline, [this] { return buffered_.find('\n') != std::string::npos; })) return std::nullopt;
  const size_t nl = buffered_.find('\n');
  std::string line = buffered_.substr(0, nl);
  buffered_.erase(0, nl + 1);
  return line;
}

// For n of 0 the predicate already holds, so an empty string comes back without reading.
std::optional<std::string> LiveChild::readBytes(size_t n, milliseconds deadline) {
  if (!fill(deadline, [this, n] { return buffered_.size() >= n; })) return std::nullopt;
  std::string bytes = buffered_.substr(0, n);
  buffered_.erase(0, n);
  return bytes;
}

void LiveChild::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// A started child that is already reaped returns the cached status, and a child that never started
// returns nullopt. Otherwise waitpid is polled with WNOHANG every 5 ms. A timeout of zero still
// checks once, and an error other than EINTR gives nullopt.
std::optional<int> LiveChild::wait(milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto until = steadyClock::now() + timeout;
  while (true) {
    int raw;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      status_ = statusOf(raw);
      return status_;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (steadyClock::now() >= until) return std::nullopt;
    ::usleep(5000);
  }
}

// Returns a copy, which may be partial while the program still runs.
std::string LiveChild::errText() {
  std::lock_guard<std::mutex> lock(errMu_);
  return err_;
}

// The program is tarnBinary(), given the fixture's environment and started in the fixture's home
// folder.
std::unique_ptr<LiveChild> startTarn(const FixtureHome& fx, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tarnBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<LiveChild>(argv, fx.environment(), fx.home());
}

// Binding port 0 on loopback lets the kernel pick an unused port, which getsockname reads back
// before the socket is closed. Another process can still take it before the test binds. On failure
// the test fails and 0 is returned.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "no free port: " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tarn::testing
