#pragma once

// Helpers shared by every test binary: scoped temp folders, small file
// writers, and a runner for the built `tarn` against a fixture home.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the value goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Creates parent folders as needed; aborts the test on failure.
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
bool pathExists(const std::string& path);
// Sets a file's or folder's modification (and access) time, seconds ago.
void ageBy(const std::string& path, double seconds);
// ageBy for `root` and everything below it, symbolic links themselves.
void ageTree(const std::string& root, double seconds);
// Writes an executable script (a fake tool) into dir/name.
void writeScript(const std::string& dir, const std::string& name, const std::string& body);

// The lines of a text that ends in a newline, without their newlines; a
// text after the last newline fails the test.
std::vector<std::string> linesOf(const std::string& text);

// Creates `path` (and its parents) with `bytes` reserved on disk but never
// written, so large allocated sizes cost no time. Returns the allocated
// bytes the file system reports (blocks times 512), which may exceed
// `bytes` by the file system's own bookkeeping blocks.
int64_t allocateFile(const std::string& path, int64_t bytes);
// The allocated bytes of one file (blocks times 512), not following links.
int64_t allocatedBytes(const std::string& path);

// A real running process whose executable file is dir/name (a copy of
// sleep), for checks of which programs run; killed and reaped when the value
// goes away. (ProcessIn is the one for working folders.)
class RunningProgram {
 public:
  RunningProgram(const std::string& dir, const std::string& name);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

// Makes `depth` nested folders of the name `name` below `root` (which must
// exist), each holding a file "f" of one byte, through folder descriptors,
// so the tree may be deeper and its paths longer than paths can name.
// std::filesystem cannot remove such a tree; tests remove it themselves.
void makeDeepTree(const std::string& root, int depth, const std::string& name);

// Runs `body` in a forked child that has given up root for the user nobody,
// so that file permissions hold as they do for our users (root passes them
// all). Returns what `body` returned, or nullopt when the child could not
// drop root or failed. Give nobody access to the folders it must reach.
std::optional<std::string> runAsNobody(const std::function<std::string()>& body);
// Gives up root for the user nobody (uid and gid 65534, no other groups)
// in this process for good: for a forked child. False when it cannot.
bool becomeNobody();

// Runs `body` in a forked child that sees no process table: an empty
// file system is mounted on /proc in a mount namespace of its own. Returns
// what `body` returned, or nullopt when that cannot be arranged (not root)
// or the child failed.
std::optional<std::string> runWithoutProcessTable(const std::function<std::string()>& body);

// A small XFS volume that can clone (reflink), on a loop device mounted
// under a temp folder for as long as the value lives. Needs root; when it
// cannot be made, mounted() is false and reason() says why (tests skip).
class ReflinkVolume {
 public:
  ReflinkVolume();
  ~ReflinkVolume();
  ReflinkVolume(const ReflinkVolume&) = delete;
  ReflinkVolume& operator=(const ReflinkVolume&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  std::string path() const { return dir_.path() + "/mnt"; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

// The folder `source` mounted again at the folder `target` (a bind mount),
// for as long as the value lives: another mount of the same volume, as a
// user's `mount --bind` makes. Needs root; when it cannot be made, mounted()
// is false and reason() says why (tests skip). Declare it after the TempDir
// that holds `target`, so it is unmounted before that folder is removed.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string reason_;
};

// A suite whose tests share one ReflinkVolume, made before its first test
// and removed after its last; each test skips when none could be made.
class ReflinkSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  // The mounted volume's folder, and a path in it.
  static std::string volumePath();
  static std::string at(const std::string& name) { return volumePath() + "/" + name; }

 private:
  static ReflinkVolume* volume_;
};

// Starts argv[0] (a path) with exactly `env`, in `cwd` when not empty, with
// `in`, `out` and `err` as its descriptors 0, 1 and 2. Returns 0 or the
// spawn's error number.
int spawnProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& cwd, int in, int out, int err, pid_t* pid);

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs a program with exactly the given environment (no inheritance),
// feeding `input` on standard input (closed after), collecting both outputs.
// A non-negative `outFd` or `errFd` becomes that output of the program
// instead (a terminal, a file, a closed pipe); nothing is collected from it.
RunResult runProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env,
                     const std::string& input = "", const std::string& cwd = "",
                     int outFd = -1, int errFd = -1);

// Runs a command in this process with its two streams in memory: `command`
// gets the streams to write to and returns the exit status.
RunResult runInMemory(const std::function<int(std::FILE* out, std::FILE* err)>& command);

// A fixture home for black-box runs of the built tarn: HOME, TMPDIR and a
// fake-tool bin folder inside one temp folder, PATH limited to that bin
// folder plus /usr/bin:/bin, the fixture's temp folder standing in for the
// system's (TARN_SYSTEM_TMP), and no tool variables inherited from the
// developer's environment.
class FixtureHome {
 public:
  FixtureHome();
  std::string home() const { return root_.path() + "/home"; }
  std::string bin() const { return root_.path() + "/bin"; }
  std::string tmp() const { return root_.path() + "/tmp"; }
  std::string stateDir() const { return home() + "/.local/state/tarn"; }
  std::string configDir() const { return home() + "/.config/tarn"; }
  std::string path(const std::string& rel) const { return home() + "/" + rel; }

  // Extra or replaced variables for every run; an empty value unsets it.
  std::map<std::string, std::string> env;

  std::map<std::string, std::string> environment() const;
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
  // run where /proc holds no process table (an empty file system mounted
  // over it in a mount namespace of tarn's own); nullopt when that cannot
  // be arranged (not root).
  std::optional<RunResult> runWithoutProcessTable(const std::vector<std::string>& args) const;
  // run with standard output and/or error sent to descriptors (-1 collects).
  RunResult runTo(const std::vector<std::string>& args, int outFd, int errFd) const;
  // Adds a fake tool to the fixture's bin folder.
  void fakeTool(const std::string& name, const std::string& body) const;

 private:
  TempDir root_;
};

// A real process (sleep) whose working folder is `dir`, running until the
// value goes away, when it is killed and reaped. The constructor returns once
// the process stands in `dir`; it fails the test when it never does.
class ProcessIn {
 public:
  explicit ProcessIn(const std::string& dir);
  ~ProcessIn();
  ProcessIn(const ProcessIn&) = delete;
  ProcessIn& operator=(const ProcessIn&) = delete;

 private:
  int pid_ = -1;
};

// The built tarn program.
std::string tarnBinary();

// A pseudo-terminal pair in raw mode (no line-end translation): the follower
// side is a character device, as standard error on a real terminal is, and
// the bytes written to it can be read back exactly from the leader side.
class Pty {
 public:
  Pty();  // fails the test and aborts when no pseudo-terminal can be had
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int follower() const { return follower_; }
  // What was written to the follower since the last read, waiting until no
  // more arrives for `quietMs` milliseconds.
  std::string read(int quietMs = 100);

 private:
  int leader_ = -1;
  int follower_ = -1;
};

// Sets (or, with nullopt, unsets) a variable until the value goes away.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tarn::testing
