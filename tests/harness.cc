/*
 * Test support for running the tarn binary and shaping the files around it: temporary folders
 * removed with their contents, files written, aged and allocated, and child programs started with
 * a given environment, standard input and captured output. runProgram is the centre: spawnProgram
 * starts the child with pipe ends copied onto descriptors 0, 1 and 2, a feeder thread writes the
 * input while drainAll polls both outputs, and waitpid turns the end into an exit code.
 * FixtureHome builds on it, running tarnBinary() in the fixture's home with default variables that
 * its env map can override or erase. Other helpers need privileges (a loop-mounted XFS with
 * reflink, bind mounts, a child as nobody or with an empty /proc) and report a reason or nullopt
 * when they cannot have them.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace tarn::testing {

// TMPDIR is used only when set and non-empty. mkdtemp rewrites the XXXXXX in place, so it needs a
// writable, NUL-terminated copy of the template. A failure aborts, because no test can run without
// its folder.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarn-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    std::abort();
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders unreadable on purpose; give them back before removal.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Each directory is chmodded while it is the current entry, before increment() descends into
    // it, so a folder made unreadable is listable again in time. Linked folders are left alone so
    // that nothing outside the tree is chmodded.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  // Errors land in ec rather than throwing, because a destructor that throws would end the test
  // run.
  fs::remove_all(path_, ec);
}

void makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // An existing folder is not an error: create_directories then returns false without setting ec.
  // The ASSERT returns only from makeDirs, so callers go on after a failure.
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

void writeFile(const std::string& path, const std::string& content, int mode) {
  // The parent folders are made first. An existing file is truncated, and the mode is set by chmod
  // after writing.
  makeDirs(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f) << "cannot write " << path;
  f << content;
  f.close();
  ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, not a failure.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool pathExists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling symlink counts as existing and a link is never followed.
  return ::lstat(path.c_str(), &st) == 0;
}

void ageBy(const std::string& path, double seconds) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Sets both the access and modification times to now minus `seconds`, in whole seconds. For
  // example, 20 * 86400 puts them twenty days back. With AT_SYMLINK_NOFOLLOW a link's own times
  // change, not its target's.
  double t = static_cast<double>(now.tv_sec) - seconds;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void ageTree(const std::string& root, double seconds) {
  // Contents are aged first and the root last. The iterator does not enter linked folders, and it
  // throws on an unreadable one.
  for (const auto& e : fs::recursive_directory_iterator(root)) ageBy(e.path().string(), seconds);
  ageBy(root, seconds);
}

void writeScript(const std::string& dir, const std::string& name, const std::string& body) {
  // The 0755 mode makes the script runnable, which is what FixtureHome::fakeTool relies on.
  writeFile(dir + "/" + name, body, 0755);
}

namespace {

// The first of `candidates` that exists, for system tools outside our PATH.
std::string systemTool(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates) {
    if (::access(c, X_OK) == 0) return c;
  }
  // When no candidate is executable, the first is returned anyway, so a later run fails naming
  // that path.
  return *candidates.begin();
}

}  // namespace

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on '\n' and drops the newlines: "a\nb\n" gives {"a", "b"} and "" gives {}. Text after
  // the last newline is reported as a failure and left out.
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "text after the last newline";
  return lines;
}

int64_t allocateFile(const std::string& path, int64_t bytes) {
  makeDirs(fs::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd < 0) return 0;
  // posix_fallocate reserves real blocks, so the file takes disk space rather than being sparse. A
  // size of 0 leaves an empty file. A failed open returns 0.
  const int rc = bytes > 0 ? ::posix_fallocate(fd, 0, bytes) : 0;
  EXPECT_EQ(rc, 0) << path << ": " << std::strerror(rc);
  ::close(fd);
  return allocatedBytes(path);
}

int64_t allocatedBytes(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // st_blocks counts 512-byte units whatever the filesystem's block size, so the result is rounded
  // up to whole blocks and can exceed the bytes asked for.
  return static_cast<int64_t>(st.st_blocks) * 512;
}

RunningProgram::RunningProgram(const std::string& dir, const std::string& name) {
  const std::string exe = dir + "/" + name;
  makeDirs(dir);
  std::error_code ec;
  // sleep is copied under `name` so the process runs as that program name. It gets an empty
  // environment and runs for 600 seconds unless killed.
  fs::copy_file(systemTool({"/usr/bin/sleep", "/bin/sleep"}), exe, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << exe << ": " << ec.message();
  std::string arg0 = name, seconds = "600";
  char* argv[] = {arg0.data(), seconds.data(), nullptr};
  char* envp[] = {nullptr};
  // posix_spawn returns once the new program runs, so it is listed at once.
  const int rc = ::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp);
  EXPECT_EQ(rc, 0) << exe << ": " << std::strerror(rc);
  if (rc != 0) pid_ = -1;
}

RunningProgram::~RunningProgram() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void makeDeepTree(const std::string& root, int depth, const std::string& name) {
  // Every level is made and entered relative to an open descriptor, so no call ever sees a path
  // longer than one name. This lets `depth` go past the system's path length limit. Each level
  // holds a one-byte file named f.
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0) << root;
  for (int i = 0; i < depth; i++) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    int f = ::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "x", 1), 1);
    ::close(f);
  }
  ::close(dir);
}

namespace {

// Runs `body` in a forked child once `prepare` has made it ready (false:
// it cannot be), and hands back what `body` returned.
std::optional<std::string> runInChild(const std::function<bool()>& prepare,
                                      const std::function<std::string()>& body) {
  // The pipe carries body's result from the child to the parent. The child uses _exit so that the
  // forked copy runs no exit handlers; code 3 means prepare failed and 4 means the write failed.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (!prepare()) _exit(3);
    std::string out = body();
    for (size_t at = 0; at < out.size();) {
      ssize_t n = ::write(p[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(4);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  ::close(p[1]);
  // The parent closes its write end before reading, so read returns 0 once the child exits.
  if (pid < 0) {
    ::close(p[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  // A read of 0 is end of input. A failed read is retried only on EINTR.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(p[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Any nonzero exit or a death by signal gives nullopt, discarding whatever partial output
  // arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

bool becomeNobody() {
  constexpr uid_t kNobody = 65534;
  // Supplementary groups and the group ids go first, because once the user id is dropped the
  // process may no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

std::optional<std::string> runAsNobody(const std::function<std::string()>& body) {
  return runInChild(becomeNobody, body);
}

std::optional<std::string> runWithoutProcessTable(const std::function<std::string()>& body) {
  return runInChild(
      [] {
        // In a new mount namespace, / is made recursively private so the next mount stays out of
        // the host's namespace. Then an empty tmpfs over /proc hides every process. Each step
        // needs privilege, and the first failure makes runInChild return nullopt.
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tarn-test", "/proc", "tmpfs", 0, nullptr) == 0;
      },
      body);
}

ReflinkVolume::ReflinkVolume() {
  const std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  const std::string image = dir_.path() + "/xfs.img";
  makeDirs(path());
  // XFS wants at least 300 MB; the image is sparse, so it costs little.
  int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // 320LL << 20 is 335544320 bytes. ftruncate leaves the image sparse.
  const bool sized = fd >= 0 && ::ftruncate(fd, 320LL << 20) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) {
    reason_ = "cannot make the image file";
    return;
  }
  // reflink=1 makes the filesystem support cloned extents. Every failure stores a reason_ and
  // leaves mounted_ false, which is what ReflinkSuite::SetUp checks.
  RunResult mkfs = runProgram({systemTool({"/usr/sbin/mkfs.xfs", "/sbin/mkfs.xfs"}), "-q", "-m", "reflink=1", image}, env);
  if (mkfs.status != 0) {
    reason_ = "mkfs.xfs: " + mkfs.err;
    return;
  }
  RunResult mount = runProgram({systemTool({"/usr/bin/mount", "/bin/mount"}), "-o", "loop", image, path()}, env);
  if (mount.status != 0) {
    reason_ = "mount: " + mount.err;
    return;
  }
  mounted_ = true;
}

ReflinkVolume::~ReflinkVolume() {
  if (!mounted_) return;
  const std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  const std::string umount = systemTool({"/usr/bin/umount", "/bin/umount"});
  // A loop device set up by mount is detached by the unmount.
  if (runProgram({umount, path()}, env).status != 0) runProgram({umount, "-l", path()}, env);
}

BindMount::BindMount(const std::string& source, const std::string& target) : target_(target) {
  // Needs privilege. On failure the reason is kept, mounted_ stays false, and the destructor does
  // nothing.
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    reason_ = "mount --bind: " + std::string(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

BindMount::~BindMount() {
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
}

// One volume serves the whole suite: it is made once in SetUpTestSuite and deleted in
// TearDownTestSuite. SetUp skips each test while it is not mounted.
ReflinkVolume* ReflinkSuite::volume_ = nullptr;

void ReflinkSuite::SetUpTestSuite() { volume_ = new ReflinkVolume(); }

void ReflinkSuite::TearDownTestSuite() {
  delete volume_;
  volume_ = nullptr;
}

void ReflinkSuite::SetUp() {
  if (!volume_->mounted()) GTEST_SKIP() << "no XFS volume to clone on: " << volume_->reason();
}

std::string ReflinkSuite::volumePath() { return volume_->path(); }

namespace {

// Reads both pipes to their ends; a descriptor of -1 is not read.
std::string drainAll(int out_fd, int err_fd, std::string* err) {
  std::string out;
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  // Only descriptors that are not -1 count as open, and poll ignores entries whose fd is negative.
  // POLLHUP and POLLERR are treated as readable so that the read can see end of input.
  int open = (out_fd >= 0) + (err_fd >= 0);
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : *err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // At end of input or a hard error the descriptor leaves the set. The loop ends once both
        // have gone.
        fds[i].fd = -1;
        open--;
      }
    }
  }
  return out;
}

}  // namespace

int spawnProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& cwd, int in, int out, int err, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on descriptors 0, 1 and 2, while the other pipe ends, opened with
  // O_CLOEXEC, close in the child.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is a path, not searched for in PATH. envp replaces the whole environment. The return
  // value is posix_spawn's error number, or 0.
  const int rc = posix_spawn(pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

RunResult runInMemory(const std::function<int(std::FILE* out, std::FILE* err)>& command) {
  char* outBuf = nullptr;
  char* errBuf = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = ::open_memstream(&outBuf, &outSize);
  std::FILE* err = ::open_memstream(&errBuf, &errSize);
  RunResult r;
  r.status = command(out, err);
  // open_memstream buffers hold their final pointer and size only after fclose. Their memory
  // belongs to the caller, so it is freed here.
  std::fclose(out);
  std::fclose(err);
  r.out.assign(outBuf, outSize);
  r.err.assign(errBuf, errSize);
  std::free(outBuf);
  std::free(errBuf);
  return r;
}

RunResult runProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env,
                     const std::string& input, const std::string& cwd, int outFd, int errFd) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  // A given descriptor replaces the pipe, whose ends are closed at once.
  if (outFd >= 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    out_pipe[0] = -1;
    out_pipe[1] = outFd;
  }
  // As with outFd, the caller keeps ownership of errFd: it is never closed here.
  if (errFd >= 0) {
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    err_pipe[0] = -1;
    err_pipe[1] = errFd;
  }
  pid_t pid;
  int rc = spawnProgram(argv, env, cwd, in_pipe[0], out_pipe[1], err_pipe[1], &pid);
  ::close(in_pipe[0]);
  if (outFd < 0) ::close(out_pipe[1]);
  if (errFd < 0) ::close(err_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    ::close(in_pipe[1]);
    if (outFd < 0) ::close(out_pipe[0]);
    if (errFd < 0) ::close(err_pipe[0]);
    return result;
  }
  // The input goes in from a thread of its own while the outputs are read,
  // so an input larger than a pipe's buffer cannot stall against unread
  // output. A program that stops reading ends the feeding (EPIPE).
  signal(SIGPIPE, SIG_IGN);
  std::thread feeder([fd = in_pipe[1], &input] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  // Output is drained before the feeder is joined, so a child blocked writing output cannot stall
  // the input.
  result.out = drainAll(out_pipe[0], err_pipe[0], &result.err);
  feeder.join();
  if (outFd < 0) ::close(out_pipe[0]);
  if (errFd < 0) ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal maps to 128 plus its number; for example, SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessIn::ProcessIn(const std::string& dir) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child runs sleep for 300 seconds inside `dir`. If the chdir or exec fails it exits with
    // 127.
    if (::chdir(dir.c_str()) == 0) ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  const std::string link = "/proc/" + std::to_string(pid_) + "/cwd";
  // Waits up to 500 × 10 ms, or five seconds, for /proc to show the child in `dir`. readlink gives
  // the resolved path, so `dir` must already be canonical to match.
  for (int i = 0; i < 500; i++) {
    char cwd[4096];
    const ssize_t n = ::readlink(link.c_str(), cwd, sizeof cwd - 1);
    if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == dir) return;
    ::usleep(10000);
  }
  ADD_FAILURE() << "the helper process never stood in " << dir;
}

ProcessIn::~ProcessIn() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string tarnBinary() {
#ifdef TARN_BINARY
  // A build-time TARN_BINARY wins. Otherwise the environment variable is used, and then the bare
  // name.
  return TARN_BINARY;
#else
  const char* b = std::getenv("TARN_BINARY");
  return b ? b : "tarn";
#endif
}

FixtureHome::FixtureHome() {
  makeDirs(home());
  makeDirs(bin());
  makeDirs(tmp());
}

std::map<std::string, std::string> FixtureHome::environment() const {
  // Each fixture run gets only these variables plus `env`.
  std::map<std::string, std::string> e = {
      {"HOME", home()},
      {"TMPDIR", tmp() + "/"},
      {"PATH", bin() + ":/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"TZ", "UTC"},
      {"NO_COLOR", "1"},
      {"TARN_NO_NOTIFY", "1"},
      // The machine's own /tmp is no business of a fixture: it may hold
      // gigabytes that make every scan slow. The fixture's temp folder
      // stands in (and, being TMPDIR, is measured once).
      {"TARN_SYSTEM_TMP", tmp()},
  };
  // An entry in env overrides a default, and an empty value removes that variable.
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      e.erase(k);
    } else {
      e[k] = v;
    }
  }
  return e;
}

RunResult FixtureHome::run(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv = {tarnBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runs with the fixture home as the working folder.
  return runProgram(argv, environment(), input, home());
}

std::optional<RunResult> FixtureHome::runWithoutProcessTable(const std::vector<std::string>& args) const {
  const std::string unshare = "/usr/bin/unshare";
  const std::map<std::string, std::string> probeEnv = {{"PATH", "/usr/bin:/bin"}};
  // Probes first whether unshare can make a private mount namespace here. If it cannot, nullopt
  // lets the test skip.
  if (runProgram({unshare, "--mount", "--propagation", "private", "/bin/true"}, probeEnv).status != 0) {
    return std::nullopt;
  }
  // "sh" becomes $0, so "$@" holds tarn and its arguments, and exec makes tarn the namespace's
  // process.
  std::vector<std::string> argv = {unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                                   "mount -t tmpfs tarn-test /proc && exec \"$@\"", "sh", tarnBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, environment(), "", home());
}

RunResult FixtureHome::runTo(const std::vector<std::string>& args, int outFd, int errFd) const {
  std::vector<std::string> argv = {tarnBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Output goes to the caller's descriptors. The input is empty, so tarn sees end of input at
  // once.
  return runProgram(argv, environment(), "", home(), outFd, errFd);
}

void FixtureHome::fakeTool(const std::string& name, const std::string& body) const {
  writeScript(bin(), name, body);
}

Pty::Pty() {
  leader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (leader_ < 0 || ::grantpt(leader_) != 0 || ::unlockpt(leader_) != 0) {
    ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
    std::abort();
  }
  const char* name = ::ptsname(leader_);
  follower_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (follower_ < 0) {
    ADD_FAILURE() << "open pty follower: " << std::strerror(errno);
    std::abort();
  }
  struct termios tio;
  if (::tcgetattr(follower_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(follower_, TCSANOW, &tio);
  }
}

Pty::~Pty() {
  ::close(follower_);
  ::close(leader_);
}

std::string Pty::read(int quietMs) {
  std::string out;
  char buf[4096];
  for (;;) {
    struct pollfd p = {leader_, POLLIN, 0};
    // Reads until quietMs milliseconds pass with nothing new, or until end of input or an error.
    if (::poll(&p, 1, quietMs) <= 0) break;
    const ssize_t n = ::read(leader_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace tarn::testing
