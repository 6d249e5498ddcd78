#pragma once

// The system calls tests make to build their fixtures and to look at what
// the code did, named for what they do, so that the engine's folders name
// no system header. Calls that can fail return 0 or an errno value; paths
// are taken as given (a relative one from the working folder).

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs.h"

namespace tarn::testing {

// The type bits of a mode (st_mode) for a regular file and a symbolic link.
inline constexpr uint32_t kModeRegularFile = 0100000;
inline constexpr uint32_t kModeSymlink = 0120000;

// Making, changing and removing entries.
int makeSymlink(const std::string& target, const std::string& path);
int makeHardLink(const std::string& from, const std::string& to);
int makeFifo(const std::string& path, uint32_t mode = 0600);
int setPathMode(const std::string& path, uint32_t mode);  // links followed
int setPathOwner(const std::string& path, uint32_t uid, uint32_t gid);
int removeFile(const std::string& path);    // a file or a link itself
int removeFolder(const std::string& path);  // an empty folder
int truncatePath(const std::string& path, int64_t length);
// Access and modification times; a final link is followed unless not.
int setPathTimes(const std::string& path, const platform::fileTime& access, const platform::fileTime& modify,
                 bool followLink = true);
// An extended attribute of the entry itself (a link is not followed).
int setLinkXattr(const std::string& path, const std::string& name, const std::string& value);
int getLinkXattr(const std::string& path, const std::string& name, std::string* value);

// Metadata of `path`: lstatPath reads a final link itself, statPath follows it.
int lstatPath(const std::string& path, platform::fileStat* st);
int statPath(const std::string& path, platform::fileStat* st);

// Opens `path` to write, making it with `mode` when missing, and cutting
// it to nothing when `truncate`.
int openForWriting(const std::string& path, uint32_t mode, bool truncate, platform::uniqueFd* out);
// Writes every file's data to its disk.
void syncAll();
// Opens the null device without close-on-exec at a descriptor of at least
// `atLeast`, as a careless library might: the descriptor, or -1.
int openLeakedDescriptor(int atLeast);
void closeDescriptor(int fd);
// Reads of `fd` return at once, with EAGAIN when nothing is there.
void setNonBlocking(int fd);

// The working folder of the process.
std::string currentFolder();
int changeFolder(const std::string& path);

// Points descriptor `target` at what `source` refers to for as long as the
// value lives, then back.
class RedirectFd {
 public:
  RedirectFd(int target, int source);
  ~RedirectFd();
  RedirectFd(const RedirectFd&) = delete;
  RedirectFd& operator=(const RedirectFd&) = delete;

 private:
  int target_;
  int saved_;
};

// A write to a pipe whose reader is gone fails with EPIPE instead of ending
// the process, for as long as the value lives.
class BrokenPipesIgnored {
 public:
  BrokenPipesIgnored();
  ~BrokenPipesIgnored();
  BrokenPipesIgnored(const BrokenPipesIgnored&) = delete;
  BrokenPipesIgnored& operator=(const BrokenPipesIgnored&) = delete;

 private:
  void (*previous_)(int);
};

// SIGUSR1 is blocked in the calling thread for as long as the value lives.
class UserSignalBlocked {
 public:
  UserSignalBlocked();
  ~UserSignalBlocked();
  UserSignalBlocked(const UserSignalBlocked&) = delete;
  UserSignalBlocked& operator=(const UserSignalBlocked&) = delete;

 private:
  sigset_t old_;
};

// Files of the process cannot grow past `bytes` for as long as the value
// lives: a write that would is cut short, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  uint64_t old_ = 0;
  bool ok_ = false;
  void (*previous_)(int);
};

// Runs `body` in a forked copy of this process, which exits with what it
// returns. The child's id, or -1.
pid_t forkRunning(const std::function<int()>& body);
// Waits for the child: its exit status, or -1 when a signal ended it.
int reapExitCode(pid_t pid);
// Kills the child and waits for it: whether a signal ended it (false when
// it had exited before the kill).
bool killAndReap(pid_t pid);
pid_t parentProcessId();

// A blocking TCP connection to 127.0.0.1 at `port` whose sends and
// receives give up after `timeoutSeconds`; `receiveBuffer`, when not 0, is
// the receive buffer it asks for before connecting, so that the window it
// offers stays that small; `maxSegment`, when not 0, the largest segment it
// lets the server send, which keeps the server's send buffer, sized by
// segments, some tens of KiB rather than megabytes.
int connectLoopback(int port, int timeoutSeconds, platform::uniqueFd* out, int receiveBuffer = 0,
                    int maxSegment = 0);
// One send on a connection, never ending the process with a signal: the
// bytes sent, or -1 with errno set.
ssize_t sendSome(int fd, const char* data, size_t size);
// One receive: the bytes received (0 at the end), or -1 with errno set.
ssize_t receiveSome(int fd, char* buf, size_t size);

}  // namespace tarn::testing
