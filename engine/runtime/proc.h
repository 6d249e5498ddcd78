#pragma once

// What runs on the machine: one snapshot of the running programs and of
// their working folders, taken once and only read afterwards (by any number
// of threads, without a lock).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarn {

struct procs {
  // The executable of every process (a full path for most), and the
  // working folder of every process whose folder could be read. The lists
  // are independent; empty lists mean nothing is known to run.
  std::vector<std::string> exes;
  std::vector<std::string> cwds;
  // False when the snapshot stands for a process table that could not be
  // read: nothing is known about what runs (the lists are empty). The
  // questions below then answer what is known (no); the checks of
  // in_use.h, which protect work, answer "in use".
  bool known = true;

  // Whether the file name of some executable is exactly one of `names`.
  bool running(std::initializer_list<std::string_view> names) const;
  bool running(const std::vector<std::string>& names) const;
  // Whether some executable lies inside `folder` (by `inside`).
  bool exeInside(std::string_view folder) const;
  // Whether some working folder lies inside `folder` (by `inside`).
  bool cwdInside(std::string_view folder) const;
};

// Takes a snapshot. Processes whose details cannot be read (other users')
// are left out, but a process table that cannot be read at all is an error,
// never an empty snapshot: with nothing known to run, every folder would
// look unused. Callers whose check protects work (a worktree about to be
// removed, a temp folder or app build in use) treat that error as "in use"
// (see in_use.h). Where the system has no process table of its own it asks
// ps (10-second time-out) and lsof (20 seconds); a lister that fails is the
// same error.
errorOr<procs> listProcs();

// The executables in the output of `ps -axo comm=`: every line trimmed,
// empty lines skipped.
std::vector<std::string> parsePsOutput(std::string_view out);

// The working folders in the output of `lsof -w -d cwd -Fn`: every line of
// at least two bytes starting with "n/", without its "n"; nothing trimmed.
std::vector<std::string> parseLsofOutput(std::string_view out);

}  // namespace tarn
