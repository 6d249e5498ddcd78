#pragma once

// A program kept running while a test talks to it: a server, a watcher, an
// MCP session. Its standard input and output are pipes the test writes and
// reads with deadlines; standard error is collected in the background so
// the program never blocks on it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace tarn::testing {

using std::chrono::milliseconds;

class LiveChild {
 public:
  // Starts argv[0] (a path) with exactly `env`, in `cwd` when not empty.
  // Fails the test when it cannot start.
  LiveChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& cwd = "");
  // Kills the program if it still runs and reaps it.
  ~LiveChild();
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  pid_t pid() const { return pid_; }

  // Writes the text and a line feed to its standard input; false when the
  // program no longer reads it.
  bool writeLine(const std::string& line);
  // Closes its standard input.
  void closeInput();

  // The next line of its standard output, without the line feed; nullopt
  // when none ends within `deadline` (what was read stays for the next
  // read) or the output ended first.
  std::optional<std::string> readLine(milliseconds deadline);
  // Exactly `n` bytes of its standard output, or nullopt as for readLine.
  std::optional<std::string> readBytes(size_t n, milliseconds deadline);

  void signal(int sig);
  // Its exit status (128 + signal when a signal ended it), or nullopt when
  // it still runs after `timeout`.
  std::optional<int> wait(milliseconds timeout);

  // What it wrote to standard error so far.
  std::string errText();

 private:
  // Reads from standard output until `ready` says the buffer holds what is
  // wanted, the deadline passes or the output ends.
  template <class Ready>
  bool fill(milliseconds deadline, Ready ready);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;  // read from standard output, not yet returned
  std::optional<int> status_;
  std::thread errReader_;
  std::mutex errMu_;
  std::string err_;  // guarded by errMu_
};

// A fixture's tarn with these arguments, in the fixture's home.
std::unique_ptr<LiveChild> startTarn(const FixtureHome& fx, const std::vector<std::string>& args);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int freePort();

}  // namespace tarn::testing
