#pragma once

// Real git repositories for tests: Debian's git with a fixed identity and no
// user or system configuration, repositories with a local bare remote, and
// linked worktrees aged as if nobody had touched them for a while.


#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::testing {

inline const std::map<std::string, std::string>& gitEnv() {
  static const std::map<std::string, std::string> kEnv = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", "/nonexistent"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Test"},
      {"GIT_AUTHOR_EMAIL", "test@example.com"},
      {"GIT_COMMITTER_NAME", "Test"},
      {"GIT_COMMITTER_EMAIL", "test@example.com"},
  };
  return kEnv;
}

// git -C dir args...; the test fails when git does not exit 0. Returns the
// standard output without its final line feed.
inline std::string git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = runProgram(argv, gitEnv());
  EXPECT_EQ(r.status, 0) << "git " << ::testing::PrintToString(args) << " in " << dir << ": " << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Ages a worktree and the files git keeps for it (index, HEAD, its log).
inline void ageWorktree(const std::string& worktree, double seconds) {
  ageTree(worktree, seconds);
  ageTree(git(worktree, {"rev-parse", "--absolute-git-dir"}), seconds);
}

// A repository on branch main with one pushed commit, its bare remote
// beside it at `path` + ".remote.git", and node_modules ignored.
inline void makeRepo(const std::string& path) {
  const std::string remote = path + ".remote.git";
  makeDirs(path);
  git(path, {"init", "-q", "-b", "main"});
  writeFile(path + "/.gitignore", "node_modules/\n.venv/\n");
  writeFile(path + "/README", "hello\n");
  git(path, {"add", "."});
  git(path, {"commit", "-q", "-m", "first"});
  git(path, {"init", "-q", "--bare", remote});
  git(path, {"remote", "add", "origin", remote});
  git(path, {"push", "-q", "origin", "main"});
}

// A linked worktree of `repo` at `path` on a new branch pushed to origin.
inline void addWorktree(const std::string& repo, const std::string& path, const std::string& branch) {
  git(repo, {"worktree", "add", "-q", "-b", branch, path});
  git(path, {"push", "-q", "origin", branch});
}

// A commit in `worktree` that no remote has.
inline void commitLocally(const std::string& worktree, const std::string& file) {
  writeFile(worktree + "/" + file, file + "\n");
  git(worktree, {"add", file});
  git(worktree, {"commit", "-q", "-m", file});
}

}  // namespace tarn::testing
