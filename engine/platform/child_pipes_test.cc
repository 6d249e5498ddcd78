#include "platform/child_pipes.h"

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/procs.h"
#include "platform/signals.h"

extern char** environ;

namespace tarn::platform {
namespace {

using steadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child of `sh -c script` with pipes on its standard input and output.
struct shellChild {
  pid_t pid = -1;
  uniqueFd out;  // what it writes
  uniqueFd in;   // what it reads

  explicit shellChild(const char* script) {
    int outPipe[2], inPipe[2];
    EXPECT_EQ(makePipe(outPipe), 0);
    EXPECT_EQ(makePipe(inPipe), 0);
    out.reset(outPipe[0]);
    uniqueFd outWrite(outPipe[1]), inRead(inPipe[0]);
    in.reset(inPipe[1]);
    const char* argv[] = {"sh", "-c", script, nullptr};
    spawnSpec spec;
    spec.path = "/bin/sh";
    spec.argv = const_cast<char* const*>(argv);
    spec.envp = environ;
    spec.stdinFd = inRead.get();
    spec.stdoutFd = outWrite.get();
    spec.stderrFd = outWrite.get();
    EXPECT_EQ(spawnProcess(spec, &pid), 0);
  }
};

TEST(ExchangeWithChild, FeedsInputLargerThanAPipeWhileCollecting) {
  // More than a pipe holds either way: feeding and reading must take turns.
  const std::string input(1 << 20, 'x');
  shellChild child("cat");
  std::string out;
  int status = -1;
  ASSERT_TRUE(exchangeWithChild(child.pid, std::move(child.out), std::move(child.in), input, std::nullopt,
                                std::chrono::seconds(1), &out, &status));
  EXPECT_EQ(exitText(status), "");
  EXPECT_EQ(out, input);
}

TEST(ExchangeWithChild, ExitStatusAndAChildThatReadsNothing) {
  // The child ends without reading: writing stops, nothing blocks. The
  // write then fails with EPIPE, as it does in the program.
  ignoreBrokenPipes();
  shellChild child("echo done; exit 3");
  std::string out;
  int status = -1;
  ASSERT_TRUE(exchangeWithChild(child.pid, std::move(child.out), std::move(child.in), std::string(1 << 20, 'y'),
                                std::nullopt, std::chrono::seconds(1), &out, &status));
  EXPECT_EQ(exitText(status), "exit status 3");
  EXPECT_EQ(out, "done\n");
}

TEST(ExchangeWithChild, DeadlineKillsTheWholeGroup) {
  shellChild child("echo started; sleep 30 & wait");
  std::string out;
  int status = -1;
  // The deadline leaves a busy machine room to start the shell and print.
  const auto start = steadyClock::now();
  ASSERT_TRUE(exchangeWithChild(child.pid, std::move(child.out), uniqueFd(), "", start + std::chrono::seconds(3),
                                std::chrono::seconds(60), &out, &status));
  // The grandchild died with the group, so the pipe ended long before its
  // sleep or the grace ran out.
  EXPECT_LT(steadyClock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(exitText(status), "signal: killed");
  EXPECT_EQ(out, "started\n");
}

TEST(ExchangeWithChild, OutputHeldOpenByAnEscapedProcessIsReadOnlyForTheGrace) {
  // The grandchild leaves the group and keeps the pipe open after the child
  // ends.
  shellChild child("setsid sleep 30 & echo out");
  std::string out;
  int status = -1;
  const auto start = steadyClock::now();
  ASSERT_TRUE(exchangeWithChild(child.pid, std::move(child.out), uniqueFd(), "", std::nullopt, milliseconds(200),
                                &out, &status));
  EXPECT_LT(steadyClock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(exitText(status), "");
  EXPECT_EQ(out, "out\n");
}

}  // namespace
}  // namespace tarn::platform
