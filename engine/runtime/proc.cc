/*
 * Answers questions about one process snapshot and takes that snapshot, from the platform's own
 * process table when it has one, otherwise from the text of ps and lsof. The questions either
 * compare executable file names exactly or ask whether a path lies under a folder; the two parsers
 * turn each lister's output into the lists of a procs value.
 */
#include "runtime/proc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/paths.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "platform/procs.h"

namespace tarn {

namespace {

constexpr duration kPsTimeout = std::chrono::seconds(10);
constexpr duration kLsofTimeout = std::chrono::seconds(20);

// Compares only the file name of each executable, exactly and case-sensitively: "/usr/bin/git"
// matches "git", but not "Git" or "gi".
template <class Names>
bool anyExeNamed(const std::vector<std::string>& exes, const Names& names) {
  return std::any_of(exes.begin(), exes.end(), [&](const std::string& exe) {
    const std::string base = baseName(exe);
    return std::any_of(names.begin(), names.end(), [&](const auto& name) { return base == name; });
  });
}

bool anyInside(const std::vector<std::string>& paths, std::string_view folder) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return inside(p, folder); });
}

// Calls `take` on each line without its newline; a final newline adds no empty line, but empty
// lines inside the text are passed on.
template <class Take>
void eachLine(std::string_view text, Take take) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    take(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

bool procs::running(std::initializer_list<std::string_view> names) const { return anyExeNamed(exes, names); }

bool procs::running(const std::vector<std::string>& names) const { return anyExeNamed(exes, names); }

bool procs::exeInside(std::string_view folder) const { return anyInside(exes, folder); }

bool procs::cwdInside(std::string_view folder) const { return anyInside(cwds, folder); }

std::vector<std::string> parsePsOutput(std::string_view out) {
  std::vector<std::string> exes;
  eachLine(out, [&](std::string_view line) {
    std::string_view exe = trimSpace(line);
    if (!exe.empty()) exes.emplace_back(exe);
  });
  return exes;
}

std::vector<std::string> parseLsofOutput(std::string_view out) {
  std::vector<std::string> cwds;
  eachLine(out, [&](std::string_view line) {
    // In lsof's field output every line starts with a one-letter field tag; only "n" lines
    // carrying an absolute path are kept, so "n" alone and "nrelative" are dropped, and "n/" gives
    // "/".
    if (line.size() >= 2 && line.starts_with("n/")) cwds.emplace_back(line.substr(1));
  });
  return cwds;
}

errorOr<procs> listProcs() {
  procs p;
  platform::processTable table;
  const int err = platform::readProcessTable(&table);
  if (err == 0) {
    p.exes = std::move(table.exes);
    p.cwds = std::move(table.cwds);
    return p;
  }
  // ENOSYS means the system has no process table of its own; any other error is a table that could
  // not be read, and is returned without trying ps.
  if (err != ENOSYS) return error::fromErrno("cannot read the process table", err);
  commandOutput ps = run(kPsTimeout, "", "ps", {"-axo", "comm="});
  if (ps.err) return error("ps: " + ps.err.message());
  p.exes = parsePsOutput(ps.out);
  // Either lister failing fails the whole snapshot, so executables without working folders are
  // never returned as a snapshot.
  commandOutput lsof = run(kLsofTimeout, "", "lsof", {"-w", "-d", "cwd", "-Fn"});
  if (lsof.err) return error("lsof: " + lsof.err.message());
  p.cwds = parseLsofOutput(lsof.out);
  return p;
}

}  // namespace tarn
