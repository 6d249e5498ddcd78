#pragma once

// Running outside programs: never through a shell, with an argument list
// fixed by the caller, standard input from the null device unless the caller
// feeds it, and a time-out. The child gets a process group of its own, and at
// the time-out the whole group is killed, so a call returns in time even when
// a grandchild still holds the output open.
//
// Any thread may run programs at the same time: each call has its own child
// and buffers. The engine ignores SIGPIPE (children get it back at its
// default), so feeding input to a program that has ended is no fault. The
// environment is read at every call and must not be changed meanwhile.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timestamp.h"

namespace tarn {

struct command {
  std::string name{};  // a name without "/" is looked up on $PATH
  std::vector<std::string> args{};
  duration timeout{0};  // zero or less: no time-out
  std::string dir{};    // working folder; empty: the engine's own
  // NAME=value entries added to the engine's environment; an entry
  // overrides an inherited variable of the same name, a later one an
  // earlier one.
  std::vector<std::string> extraEnv{};
  std::optional<std::string> input{};  // standard input; absent: the null device
  bool keepStderr = false;             // standard error into `out` too, else discarded
};

struct commandOutput {
  // Everything the program wrote (with keepStderr both streams in the order
  // written), also when it failed.
  std::string out;
  // None only when the program ran and exited with status 0. Otherwise
  // `exec: "NAME": executable file not found in $PATH`, "fork/exec PATH: ..."
  // or "chdir DIR: ..." when it could not start, "exit status N", or
  // "signal: killed" (also when killed at the time-out).
  error err;
};

commandOutput runCommand(const command& cmd);

// The program's standard output; standard error is discarded.
commandOutput run(duration timeout, std::string_view dir, std::string_view name,
                  const std::vector<std::string>& args);

// git -C dir args..., 30-second time-out, never taking optional locks or
// asking for credentials; the output is trimmed of white space.
commandOutput gitRun(std::string_view dir, const std::vector<std::string>& args);

// With extra environment entries; standard output and standard error
// together in one text, untrimmed.
commandOutput runEnv(duration timeout, const std::vector<std::string>& extraEnv, std::string_view name,
                     const std::vector<std::string>& args);

// Starts the program with the engine's environment, all three standard
// descriptors on the null device, and returns without waiting for it; a
// thread of its own reaps it when it ends. The error says only why it could
// not start (as runCommand words it).
error startCommand(std::string_view name, const std::vector<std::string>& args);

// Where `name` would be run from: itself when it holds a "/", else the first
// executable file of that name in the absolute folders of $PATH. Empty and
// relative $PATH entries are passed over, so a program is never picked up
// from whatever the working folder happens to be.
errorOr<std::string> lookPath(std::string_view name);

// The number of lines of `text` that are not empty after trimming white
// space; every line counts, however long.
int countLines(std::string_view text);

}  // namespace tarn
