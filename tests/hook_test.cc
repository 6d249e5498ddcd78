// `tarn hook` as Claude Code runs it: the answers to its three events, the
// session lines, the detached watch round, and status 0 whatever happens.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "watch_fixture.h"

extern char** environ;

namespace tarn::testing {
namespace {

constexpr int64_t GB = 1000000000;
const std::string kWorkTail =
    " New worktrees, dependency installs and builds use more; reusing existing worktrees saves space.";

class HookTest : public ::testing::Test, public watchHome {};

std::string reasonOf(const RunResult& r) {
  const std::vector<std::string> lines = linesOf(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  if (lines.size() != 1) return "";
  const auto reply = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(reply["hookSpecificOutput"]["permissionDecision"], "ask");
  return reply["hookSpecificOutput"]["permissionDecisionReason"];
}

TEST_F(HookTest, PreToolUseAsksBeforeSubagentsUnderTheFloor) {
  setFloor("1000000");
  const std::string ask = R"(Disk is [0-9.]+ GB over your 1000000 GB floor \([0-9.]+ GB free\)\. Run tarn plan to )"
                          R"(see what Tarn can free\. Start )";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* input;
    const char* subject;  // nullptr: nothing printed
  } cases[] = {
      {"agent in a worktree", {"hook", "PreToolUse"},
       R"({"session_id":"s","tool_name":"Agent","tool_input":{"isolation":"worktree"}})",
       "this agent in its own worktree"},
      {"no tool name", {"hook", "PreToolUse"}, R"({"session_id":"s","tool_input":{"isolation":true}})",
       "this agent"},
      {"event from the input", {"hook"}, R"({"hook_event_name":"PreToolUse","tool_name":"Task"})", "this agent"},
      {"a shell tool", {"hook", "PreToolUse"}, R"({"session_id":"s","tool_name":"Bash"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = fx.run(c.args, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.subject == nullptr) {
      EXPECT_EQ(r.out, "");
    } else {
      const std::string reason = reasonOf(r);
      EXPECT_TRUE(std::regex_match(reason, std::regex(ask + c.subject + " anyway\\?"))) << reason;
    }
  }
  EXPECT_FALSE(pathExists(state("sessions.jsonl")));  // PreToolUse records nothing
}

TEST_F(HookTest, SessionStartNotesTightRoomAndRecordsTheSession) {
  const std::string input = R"({"session_id":"s1","hook_event_name":"SessionStart"})";
  setFloor("1");
  RunResult roomy = fx.run({"hook", "SessionStart"}, input);
  EXPECT_EQ(roomy.status, 0);
  EXPECT_EQ(roomy.out, "");
  const std::vector<std::string> lines = linesOf(readFile(state("sessions.jsonl")));
  ASSERT_EQ(lines.size(), 1u);
  const auto line = nlohmann::json::parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : line.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "event", "free", "session_id"}));
  EXPECT_TRUE(lines[0].starts_with(R"({"event":"start","session_id":"s1","free":)")) << lines[0];
  EXPECT_GT(line["free"].get<int64_t>(), GB);

  setFloorUnderFree(5 * GB);
  RunResult tight = fx.run({"hook"}, input);
  EXPECT_TRUE(std::regex_match(tight.out, std::regex(R"(Tarn Room reports [0-9.]+ GB free on this Mac, [0-9.]+ GB )"
                                                     R"(of room before the [0-9.]+ GB floor the user keeps free\.)" +
                                                     kWorkTail + "\n")))
      << tight.out;

  setFloor("1000000");
  RunResult over = fx.run({"hook", "SessionStart"}, R"({"hook_event_name":"PreToolUse","tool_name":"Agent"})");
  EXPECT_TRUE(std::regex_match(over.out, std::regex(R"(Tarn Room reports [0-9.]+ GB free on this Mac, [0-9.]+ GB )"
                                                    R"(over the 1000000 GB floor the user keeps free\.)" +
                                                    kWorkTail + R"( Run tarn plan to see what Tarn can free\.)" +
                                                    "\n")))
      << over.out;
  EXPECT_EQ(linesOf(readFile(state("sessions.jsonl"))).size(), 2u);  // the one without a session id adds none
}

TEST_F(HookTest, NoInputOrUnreadableInputIsQuiet) {
  setFloor("1000000");
  // From a terminal or the null device: nothing is read, so no event.
  RunResult devNull = runProgram({"/bin/sh", "-c", "exec \"$0\" hook </dev/null", tarnBinary()}, fx.environment(),
                                 "", fx.home());
  EXPECT_EQ(devNull.status, 0);
  EXPECT_EQ(devNull.out, "");
  // More than the hook reads: cut at 4 MiB, it does not decode.
  RunResult zeros = fx.run({"hook"}, std::string(5 << 20, '\0'));
  EXPECT_EQ(zeros.status, 0);
  EXPECT_EQ(zeros.out, "");
  EXPECT_FALSE(pathExists(state("sessions.jsonl")));
  EXPECT_FALSE(pathExists(state("watch.log")));
}

// `tarn hook ARGS...` reading a pipe the test keeps open, its standard
// output appended to `out`.
struct hookOnPipe {
  pid_t pid = -1;
  int input = -1;  // the pipe's write end
};

hookOnPipe startHookOnPipe(const FixtureHome& fx, std::vector<std::string> args, const std::string& out) {
  int in[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  std::vector<std::string> envText;
  for (const auto& [k, v] : fx.environment()) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), tarnBinary());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  hookOnPipe h;
  EXPECT_EQ(::posix_spawn(&h.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(outFd);
  h.input = in[1];
  return h;
}

// Whatever goes wrong inside, Claude Code sees status 0.
TEST_F(HookTest, FatalSignalsEndItWithStatusZero) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    const hookOnPipe h = startHookOnPipe(fx, {"hook"}, "/dev/null");

    // Once it waits for its input, it is inside the command.
    const std::string wchan = "/proc/" + std::to_string(h.pid) + "/wchan";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(wchan).find("poll") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(h.pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(h.pid, &status, 0), h.pid);
    ::close(h.input);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Claude Code gives the hook 5 seconds. A writer that sends its document
// and never closes the pipe must not hold it: what arrived is answered.
TEST_F(HookTest, AnInputThatNeverEndsIsReadForTwoSeconds) {
  setFloor("1000000");
  const std::string out = fx.tmp() + "/out";
  const auto started = std::chrono::steady_clock::now();
  const hookOnPipe h = startHookOnPipe(fx, {"hook", "SessionStart"}, out);
  const std::string doc = R"({"session_id":"s1","cwd":"/w"})";
  ASSERT_EQ(::write(h.input, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  int status = 0;
  ASSERT_EQ(::waitpid(h.pid, &status, 0), h.pid);
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(h.input);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_TRUE(readFile(out).starts_with("Tarn Room reports ")) << readFile(out);
  const std::vector<std::string> sessions = linesOf(readFile(state("sessions.jsonl")));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].starts_with(R"({"event":"start","session_id":"s1","cwd":"/w",)")) << sessions[0];
}

// The fields after ")" of /proc/PID/stat.
std::vector<std::string> statFields(const std::string& stat) {
  std::vector<std::string> fields;
  std::string rest = stat.substr(stat.rfind(')') + 2);
  size_t at = 0;
  while (at < rest.size()) {
    const size_t space = rest.find(' ', at);
    fields.push_back(rest.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return fields;
}

// SessionEnd records the end and starts one watch round that outlives the
// hook: in a process group of its own, with nothing of the hook's (its
// pipes above all, which would keep Claude Code waiting for end of output).
TEST_F(HookTest, SessionEndStartsADetachedRound) {
  fx.env["TARN_NO_NOTIFY"] = "";
  setFloor("1000000");  // the round's notice runs the notifier, which waits for the test
  const std::string seen = fx.tmp() + "/round", release = fx.tmp() + "/release";
  fx.fakeTool("notify-send",
              "#!/bin/sh\n"
              "mine=$(readlink /proc/$$/fd/1)\n"
              "{ echo \"mine $mine\"; cat /proc/$PPID/stat; echo; echo \"pid $PPID\";\n"
              "  for f in /proc/$PPID/fd/*; do echo \"fd ${f##*/} $(readlink $f)\"; done; } > '" + seen + ".tmp'\n"
              "mv '" + seen + ".tmp' '" + seen + "'\n"
              "i=0; while [ ! -e '" + release + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");

  const auto started = std::chrono::steady_clock::now();
  RunResult r = runProgram({"/bin/sh", "-c", "printf '%s' \"$1\" | \"$0\" hook | cat", tarnBinary(),
                            R"({"session_id":"s9","hook_event_name":"SessionEnd","cwd":"/w"})"},
                           fx.environment(), "", fx.home());
  // Far less than the 30 seconds the round's notifier waits, with room for
  // a loaded machine or a sanitizer build.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> sessions = linesOf(readFile(state("sessions.jsonl")));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].starts_with(R"({"event":"end","session_id":"s9","cwd":"/w","free":)")) << sessions[0];

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pathExists(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(pathExists(seen)) << "the round never notified";
  std::string mine, pid;
  std::vector<std::string> stat;
  std::map<std::string, std::string> fds;
  for (const std::string& line : linesOf(readFile(seen))) {
    if (line.starts_with("mine ")) mine = line.substr(5);
    if (line.starts_with("pid ")) pid = line.substr(4);
    if (line.find(") ") != std::string::npos) stat = statFields(line);
    if (line.starts_with("fd ")) {
      const size_t space = line.find(' ', 3);
      fds[line.substr(3, space - 3)] = line.substr(space + 1);
    }
  }
  ASSERT_GE(stat.size(), 3u);
  EXPECT_EQ(stat[2], pid) << "the round leads a process group of its own";
  EXPECT_EQ(fds["0"], "/dev/null");
  EXPECT_EQ(fds["1"], state("watch.log"));
  EXPECT_EQ(fds["2"], state("watch.log"));
  for (const auto& [fd, target] : fds) {
    // Its only pipe is the one it reads its own notifier through.
    if (target.starts_with("pipe:")) {
      EXPECT_EQ(target, mine) << "fd " << fd;
    }
  }

  writeFile(release, "");
  // The round ends by releasing watch.lock.
  EXPECT_TRUE(waitUntilUnlocked(state("watch.lock"), std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_TRUE(std::regex_search(readFile(state("watch.log")), std::regex("over the floor: ")));
}

}  // namespace
}  // namespace tarn::testing
