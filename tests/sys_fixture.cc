/*
 * Thin POSIX wrappers for the tests, most of which return 0 or the errno of the failed call
 * instead of -1, so a test can compare error codes directly. UserSignalBlocked, RedirectFd,
 * BrokenPipesIgnored and FileSizeLimit change thread or process state in their constructors and
 * put it back in their destructors, so each must outlive the code it covers, and nested guards
 * undo in reverse order. The remaining helpers fork and reap children and open loopback TCP
 * connections.
 */
#include "sys_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace tarn::testing {

// Tests compare file-type bits against these constants, so they must equal the platform's own
// values.
static_assert(kModeRegularFile == S_IFREG && kModeSymlink == S_IFLNK);

namespace {

// errno is read right after the call, before anything else can overwrite it.
int result(int rc) { return rc == 0 ? 0 : errno; }

timespec timespecOf(const platform::fileTime& t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.sec);
  ts.tv_nsec = t.nsec;
  return ts;
}

}  // namespace

int makeSymlink(const std::string& target, const std::string& path) {
  return result(::symlink(target.c_str(), path.c_str()));
}

int makeHardLink(const std::string& from, const std::string& to) { return result(::link(from.c_str(), to.c_str())); }

int makeFifo(const std::string& path, uint32_t mode) { return result(::mkfifo(path.c_str(), mode)); }

int setPathMode(const std::string& path, uint32_t mode) { return result(::chmod(path.c_str(), mode)); }

int setPathOwner(const std::string& path, uint32_t uid, uint32_t gid) {
  return result(::chown(path.c_str(), uid, gid));
}

int removeFile(const std::string& path) { return result(::unlink(path.c_str())); }

int removeFolder(const std::string& path) { return result(::rmdir(path.c_str())); }

int truncatePath(const std::string& path, int64_t length) {
  return result(::truncate(path.c_str(), static_cast<off_t>(length)));
}

int setPathTimes(const std::string& path, const platform::fileTime& access, const platform::fileTime& modify,
                 bool followLink) {
  const timespec times[2] = {timespecOf(access), timespecOf(modify)};
  // With followLink false, AT_SYMLINK_NOFOLLOW sets the times of a symlink itself rather than of
  // its target.
  return result(::utimensat(AT_FDCWD, path.c_str(), times, followLink ? 0 : AT_SYMLINK_NOFOLLOW));
}

int setLinkXattr(const std::string& path, const std::string& name, const std::string& value) {
  // lsetxattr acts on a symlink itself, and flags 0 either creates the attribute or replaces it.
  return result(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0));
}

int getLinkXattr(const std::string& path, const std::string& name, std::string* value) {
  // A value longer than 64 KiB makes lgetxattr fail, and its errno is returned; on success exactly
  // n bytes are copied, with no terminator.
  char buf[65536];
  const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), buf, sizeof buf);
  if (n < 0) return errno;
  value->assign(buf, static_cast<size_t>(n));
  return 0;
}

// This differs from statPath only in leaving followLink at statAt's default.
int lstatPath(const std::string& path, platform::fileStat* st) {
  return platform::statAt(platform::kCwd, path.c_str(), st);
}

int statPath(const std::string& path, platform::fileStat* st) {
  return platform::statAt(platform::kCwd, path.c_str(), st, /*followLink=*/true);
}

// On failure *out is left as it was.
int openForWriting(const std::string& path, uint32_t mode, bool truncate, platform::uniqueFd* out) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), mode);
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

// F_DUPFD returns the lowest free number at or above atLeast, without close-on-exec, so children
// inherit it. The first descriptor is closed so only the high one stays open. The result is -1 if
// either call fails.
int openLeakedDescriptor(int atLeast) {
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd < 0) return -1;
  const int moved = ::fcntl(fd, F_DUPFD, atLeast);
  ::close(fd);
  return moved;
}

void closeDescriptor(int fd) { ::close(fd); }

// Only the calling thread's mask changes; old_ keeps the previous mask for the destructor.
UserSignalBlocked::UserSignalBlocked() {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_);
}

UserSignalBlocked::~UserSignalBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void syncAll() { ::sync(); }

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string currentFolder() {
  char buf[PATH_MAX];
  // An empty string means getcwd failed, for example on a path longer than PATH_MAX.
  return ::getcwd(buf, sizeof buf) == nullptr ? "" : buf;
}

int changeFolder(const std::string& path) { return result(::chdir(path.c_str())); }

// The copy of target keeps its original destination and is close-on-exec, so children never
// inherit it. Flushing before dup2 sends pending stdio output to the old destination.
RedirectFd::RedirectFd(int target, int source) : target_(target), saved_(::fcntl(target, F_DUPFD_CLOEXEC, 0)) {
  std::fflush(nullptr);
  ::dup2(source, target);
}

// Flushing again makes output written during the redirect reach source before target is restored.
RedirectFd::~RedirectFd() {
  std::fflush(nullptr);
  ::dup2(saved_, target_);
  ::close(saved_);
}

// With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the process.
BrokenPipesIgnored::BrokenPipesIgnored() : previous_(::signal(SIGPIPE, SIG_IGN)) {}

BrokenPipesIgnored::~BrokenPipesIgnored() { ::signal(SIGPIPE, previous_); }

// SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of killing the
// process. Only the soft limit moves; if setrlimit fails, ok_ stays false and the destructor
// restores only the signal.
FileSizeLimit::FileSizeLimit(uint64_t bytes) : previous_(::signal(SIGXFSZ, SIG_IGN)) {
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  old_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit;
  if (ok_ && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = old_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::signal(SIGXFSZ, previous_);
}

// The child exits through _exit with body's result, skipping atexit handlers and the flush of
// stdio buffers copied from the parent; only the low 8 bits of that result survive. If fork fails,
// -1 is returned and body never runs.
pid_t forkRunning(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// -1 covers both a failed waitpid and a child that ended by a signal.
int reapExitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be caught, so true means the child was reaped and died by a signal.
bool killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

pid_t parentProcessId() { return ::getppid(); }

int connectLoopback(int port, int timeoutSeconds, platform::uniqueFd* out, int receiveBuffer, int maxSegment) {
  platform::uniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  // Both options are set before connect because the handshake fixes the window scaling and the
  // announced segment size; 0 leaves the system default.
  if (receiveBuffer != 0 &&
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    return errno;
  }
  if (maxSegment != 0 && ::setsockopt(fd.get(), IPPROTO_TCP, TCP_MAXSEG, &maxSegment, sizeof maxSegment) != 0) {
    return errno;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
  // The timeouts are set after connect and their errors are ignored; a blocked send or receive
  // then fails after timeoutSeconds.
  const timeval limit{timeoutSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  *out = std::move(fd);
  return 0;
}

// MSG_NOSIGNAL makes a send to a closed peer return -1 with EPIPE instead of raising SIGPIPE.
ssize_t sendSome(int fd, const char* data, size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }

// recv returns 0 when the peer has shut down and -1 when the receive timeout runs out.
ssize_t receiveSome(int fd, char* buf, size_t size) { return ::recv(fd, buf, size, 0); }

}  // namespace tarn::testing
