#include "runtime/run.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/env.h"
#include "harness.h"
#include "platform/signals.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using std::chrono::seconds;
using testing::TempDir;

constexpr duration kLong = seconds(20);

// Sets an environment variable for one test and puts the old value back.
class scopedEnv {
 public:
  scopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

commandOutput sh(const std::string& script, duration timeout = kLong) {
  return run(timeout, "", "sh", {"-c", script});
}

TEST(Run, OutputAndErrors) {
  struct {
    commandOutput got;
    std::string out, err;
  } cases[] = {
      {sh("printf 'a\\nb'"), "a\nb", ""},
      {sh("echo partial; exit 3"), "partial\n", "exit status 3"},
      {sh("echo out; echo err >&2"), "out\n", ""},  // standard error discarded
      {sh("kill -TERM $$"), "", "signal: terminated"},
      {run(kLong, "", "cat", {}), "", ""},  // standard input is the null device
      {run(kLong, "", "tarn-no-such-tool", {}), "", "exec: \"tarn-no-such-tool\": executable file not found in $PATH"},
      {run(kLong, "", "/no/such/prog", {}), "", "fork/exec /no/such/prog: no such file or directory"},
      {run(kLong, "/no/such/folder", "pwd", {}), "", "chdir /no/such/folder: no such file or directory"},
      {run(kLong, "/tmp", "pwd", {}), "/tmp\n", ""},
      {run(kLong, "", "echo", {"a b", "$HOME", "*"}), "a b $HOME *\n", ""},  // no shell in between
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.out, c.out);
    EXPECT_EQ(c.got.err.message(), c.err);
  }
}

// The time-out leaves a busy machine room to start the shell and print;
// every process that holds the output open sleeps far past the bound, so
// only the kill or giving up on the pipe ends the run within it.
TEST(Run, TimeOutKillsTheWholeGroup) {
  struct {
    const char* what;
    std::string script;
    std::string out;
  } cases[] = {
      {"plain", "echo started; sleep 30", "started\n"},
      // A grandchild holding the output open would keep a plain wait forever.
      {"grandchild", "sleep 30 & echo started; sleep 30", "started\n"},
      // One that left the group cannot be killed; its pipe is given up on.
      {"escaped", "setsid sleep 30 & echo started; sleep 30", "started\n"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    commandOutput got = sh(c.script, seconds(3));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.err.message(), "signal: killed") << c.what;
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_LT(took, seconds(15)) << c.what;
  }
}

TEST(Run, ReturnsWhenTheChildEndsThoughAGrandchildHoldsTheOutput) {
  auto start = std::chrono::steady_clock::now();
  commandOutput got = sh("sleep 30 & echo done", kLong);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(15));
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.out, "done\n");
}

TEST(Run, FeedsInput) {
  platform::ignoreBrokenPipes();  // as the engine's main does
  std::string big(1 << 20, 'i');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  command cat;
  cat.name = "cat";
  cat.timeout = kLong;
  cat.input = big;
  commandOutput got = runCommand(cat);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.out, big);  // both ways at once, no deadlock

  command deaf;  // a program that never reads its input
  deaf.name = "true";
  deaf.timeout = kLong;
  deaf.input = big;
  EXPECT_FALSE(runCommand(deaf).err);
}

TEST(Run, ChildStartsClean) {
  // A descriptor opened without close-on-exec (as a library might) and a
  // blocked signal must not reach the child; nor may the ignored SIGPIPE.
  int leaked = testing::openLeakedDescriptor(100);
  ASSERT_GE(leaked, 100);
  platform::ignoreBrokenPipes();
  commandOutput fds, status, group;
  {
    const testing::UserSignalBlocked blocked;
    fds = run(kLong, "", "ls", {"/proc/self/fd"});
    status = run(kLong, "", "grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});
    group = sh("cut -d' ' -f5 /proc/$$/stat; echo $$");
  }
  testing::closeDescriptor(leaked);

  EXPECT_EQ(fds.out, "0\n1\n2\n3\n");  // 3 is ls's own listing
  // glibc's spawn leaves its own two thread signals (32 and 33) ignored;
  // every ordinary signal, SIGPIPE among them, is back at its default.
  std::istringstream masks(status.out);
  std::string blk, ign;
  std::getline(masks, blk);
  std::getline(masks, ign);
  EXPECT_EQ(blk, "SigBlk:\t0000000000000000");
  ASSERT_TRUE(ign.starts_with("SigIgn:\t")) << ign;
  EXPECT_EQ(std::stoull(ign.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << ign;
  std::istringstream lines(group.out);
  std::string pgrp, pid;
  std::getline(lines, pgrp);
  std::getline(lines, pid);
  EXPECT_EQ(pgrp, pid);  // a process group of its own
}

TEST(Run, ManyAtOnce) {
  std::vector<std::thread> threads;
  std::vector<commandOutput> got(8);
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([i, &got] { got[i] = run(kLong, "", "echo", {std::to_string(i)}); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; i++) EXPECT_EQ(got[i].out, std::to_string(i) + "\n");
}

TEST(RunEnv, ExtraEntriesOverrideAndBothStreamsAreKept) {
  scopedEnv inherited("HOMEBREW_NO_AUTO_UPDATE", "0");
  commandOutput got = runEnv(kLong, {"HOMEBREW_NO_AUTO_UPDATE=1", "TARN_TWICE=a", "TARN_TWICE=b"}, "env", {});
  EXPECT_FALSE(got.err);
  int seen = 0;
  std::istringstream lines(got.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("HOMEBREW_NO_AUTO_UPDATE=")) {
      seen++;
      EXPECT_EQ(line, "HOMEBREW_NO_AUTO_UPDATE=1");
    }
    if (line.starts_with("TARN_TWICE=")) {
      EXPECT_EQ(line, "TARN_TWICE=b");
    }
  }
  EXPECT_EQ(seen, 1);

  commandOutput both = runEnv(kLong, {}, "sh", {"-c", "echo a; echo b >&2; echo c; exit 1"});
  EXPECT_EQ(both.out, "a\nb\nc\n");
  EXPECT_EQ(both.err.message(), "exit status 1");
}

TEST(GitRun, TrimsAndKeepsGitQuiet) {
  TempDir bin;
  testing::writeScript(bin.path(), "git",
                       "#!/bin/sh\n"
                       "printf '  %s %s %s %s %s\\n\\n' \"$1\" \"$2\" \"$3\" \"$GIT_OPTIONAL_LOCKS\" "
                       "\"$GIT_TERMINAL_PROMPT\"\n");
  scopedEnv path("PATH", (bin.path() + ":/usr/bin:/bin").c_str());
  scopedEnv locks("GIT_OPTIONAL_LOCKS", "1");
  commandOutput got = gitRun("/some/repo", {"status"});
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.out, "-C /some/repo status 0 0");

  testing::writeScript(bin.path(), "git", "#!/bin/sh\nprintf '  0\\n'\n");
  EXPECT_EQ(gitRun("/x", {}).out, "0");
}

TEST(LookPath, OnlyAbsoluteFoldersOfPath) {
  TempDir dir;
  testing::writeScript(dir.path(), "tarn-probe-tool", "#!/bin/sh\necho here\n");
  testing::writeScript(dir / "rel", "tarn-probe-tool", "#!/bin/sh\necho rel\n");
  testing::writeFile(dir / "plain/tarn-probe-tool", "not executable", 0644);
  testing::makeDirs(dir / "folder/tarn-probe-tool");
  const std::string cwd = testing::currentFolder();
  ASSERT_NE(cwd, "");
  ASSERT_EQ(testing::changeFolder(dir.path()), 0);

  const std::string notFound = "exec: \"tarn-probe-tool\": executable file not found in $PATH";
  struct {
    std::string path;
    std::string found;
  } cases[] = {
      {":.:rel::./rel", ""},  // the working folder, however named, is never searched
      {"", ""},
      {dir / "plain:" + dir / "folder", ""},
      {dir / "plain:rel:" + dir / "rel:" + dir.path(), dir / "rel/tarn-probe-tool"},
  };
  for (const auto& c : cases) {
    scopedEnv path("PATH", c.path.c_str());
    auto got = lookPath("tarn-probe-tool");
    if (c.found.empty()) {
      EXPECT_EQ(got.err().message(), notFound) << c.path;
    } else {
      EXPECT_EQ(got.ok() ? *got : got.err().message(), c.found) << c.path;
    }
  }
  {
    scopedEnv path("PATH", ".");
    EXPECT_EQ(run(kLong, "", "tarn-probe-tool", {}).err.message(), notFound);
  }
  {
    scopedEnv path(("PATH"), nullptr);
    EXPECT_EQ(lookPath("sh").err().message(), "exec: \"sh\": executable file not found in $PATH");
  }
  // A name with a slash is taken as it is.
  EXPECT_EQ(*lookPath("./tarn-probe-tool"), "./tarn-probe-tool");
  EXPECT_EQ(run(kLong, "", "./tarn-probe-tool", {}).out, "here\n");
  ASSERT_EQ(testing::changeFolder(cwd), 0);
}

TEST(CountLines, EveryNonBlankLine) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"a\nb\n\n", 2},
      {"a\r\nb", 2},
      {" \t\n  \n\t", 0},
      {"\xc2\xa0\n\xe3\x80\x80", 0},  // Unicode spaces are blank too
      {" M file\n?? new\n", 2},
      {std::string(100'000, 'x') + "\nshort\n" + std::string(70'000, 'y'), 3},  // no length limit
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(countLines(text), want) << text.substr(0, 20);
}

TEST(EnvOr, SetAndNonEmptyOnly) {
  scopedEnv set("TARN_TEST_SET", "value");
  scopedEnv empty("TARN_TEST_EMPTY", "");
  scopedEnv unset("TARN_TEST_UNSET", nullptr);
  EXPECT_EQ(envOr("TARN_TEST_SET", "d"), "value");
  EXPECT_EQ(envOr("TARN_TEST_EMPTY", "d"), "d");
  EXPECT_EQ(envOr("TARN_TEST_UNSET", "d"), "d");
}

}  // namespace
}  // namespace tarn
