// `tarn install` and `tarn uninstall` on Linux: the watcher as a systemd
// user unit, checked by systemd's own verifier, with a fake systemctl that
// records what it is asked; and the setup text users paste.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::testing {
namespace {

// A tarn copied to `dir` (a path with spaces and worse), run against a
// fixture home whose systemctl records its arguments and fails `enable`
// when FAIL_ENABLE is set.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    // The fake systemctl appends its whole argument list as one line to calls(), so the record
    // keeps the call order. Any call whose arguments contain "enable" exits 1 with a bus error on
    // stderr when FAIL_ENABLE is non-empty in its environment.
    fx.fakeTool("systemctl",
                "#!/bin/sh\n"
                "echo \"$*\" >> '" + calls() + "'\n"
                "case \"$*\" in *enable*) if [ -n \"$FAIL_ENABLE\" ]; then\n"
                "  echo 'Failed to connect to bus: No medium found' >&2; exit 1; fi;; esac\n");
  }
  // The record lives in the fixture's temp folder, not in the home the tool installs into.
  std::string calls() const { return fx.tmp() + "/systemctl-calls"; }
  std::string unit() const { return fx.path(".config/systemd/user/tarn-watch.service"); }
  std::string log() const { return fx.stateDir() + "/watch.log"; }

  // The built tarn, copied into a folder named `dir` below a temp folder.
  std::string copyTo(const std::string& dir) {
    // The folder name may hold spaces, quotes, &, % or $, which the install must quote for the
    // shell, JSON and systemd.
    const std::string exe = t / dir + "/tarn";
    makeDirs(t / dir);
    // copy_file with default options throws when the target exists, so a given dir can be used
    // only once per test.
    std::filesystem::copy_file(tarnBinary(), exe);
    return exe;
  }
  RunResult run(const std::string& exe, const std::string& command) {
    return runProgram({exe, command}, fx.environment(), "", fx.home());
  }
  // systemd's verifier on the written unit: its status and what it said.
  RunResult verify() {
    // Only HOME, PATH and XDG_RUNTIME_DIR reach the verifier, the last pointing at a folder under
    // the temp dir that is created first.
    makeDirs(t / "runtime");
    return runProgram({"/usr/bin/systemd-analyze", "verify", "--user", unit()},
                      {{"HOME", fx.home()}, {"PATH", "/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", t / "runtime"}});
  }
  std::vector<std::string> systemctlCalls() const {
    // No record file means systemctl never ran, which reads as an empty list.
    return pathExists(calls()) ? linesOf(readFile(calls())) : std::vector<std::string>{};
  }

  FixtureHome fx;
  TempDir t;
};

// Builds the setup text expected for an executable already quoted as `q`. The hook lambda yields
// the three inner lines for one event, so the three blocks differ only in the event name. Keys
// come in sorted order. `q` is inserted raw inside JSON strings, so this text matches only names
// with no character that JSON escapes.
std::string setupText(const std::string& q) {
  const auto hook = [&](const char* event) {
    return "                \"command\": \"" + q + " hook " + event + "\",\n"
           "                \"timeout\": 5,\n"
           "                \"type\": \"command\"\n";
  };
  return "  Claude Code hooks\n"
         "  Tarn doesn't edit your settings. Paste this into ~/.claude/settings.json,\n"
         "  merging it with any \"hooks\" you already have:\n"
         "\n"
         "    {\n"
         "      \"hooks\": {\n"
         "        \"PreToolUse\": [\n"
         "          {\n"
         "            \"hooks\": [\n"
         "              {\n" + hook("PreToolUse") +
         "              }\n"
         "            ],\n"
         "            \"matcher\": \"Agent|Task\"\n"
         "          }\n"
         "        ],\n"
         "        \"SessionEnd\": [\n"
         "          {\n"
         "            \"hooks\": [\n"
         "              {\n" + hook("SessionEnd") +
         "              }\n"
         "            ]\n"
         "          }\n"
         "        ],\n"
         "        \"SessionStart\": [\n"
         "          {\n"
         "            \"hooks\": [\n"
         "              {\n" + hook("SessionStart") +
         "              }\n"
         "            ]\n"
         "          }\n"
         "        ]\n"
         "      }\n"
         "    }\n"
         "\n"
         "    SessionStart  tells the agent how much room is left, only when space is tight\n"
         "    PreToolUse    asks you before an agent starts a subagent while you're over your floor\n"
         "    SessionEnd    notes what the session left and runs one cleanup round in the background\n"
         "\n"
         "  MCP server\n"
         "  Lets agents check for room and reserve it before big builds. For Claude Code:\n"
         "\n"
         "    claude mcp add tarn -- " + q + " mcp\n"
         "\n"
         "  Other agents: add a stdio MCP server that runs `" + q + " mcp`.\n"
         "\n";
}

TEST_F(InstallTest, WritesAVerifiedUnitStartsItAndPrintsTheSetup) {
  // The space in "my apps" makes the printed commands single-quote the path.
  const std::string exe = copyTo("my apps");
  RunResult r = run(exe, "install");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\n"
            "  ✓ Tarn now keeps your 60 GB floor in the background.\n"
            "  It checks free space every 5 minutes and logs to ~/.local/state/tarn/watch.log. tarn uninstall "
            "stops it.\n"
            "\n" + setupText("'" + exe + "'"));

  // The unit must match byte for byte. ExecStart double-quotes the path, the fixture's bin folder
  // leads PATH, and both output streams append to the watch log.
  EXPECT_EQ(readFile(unit()),
            "[Unit]\n"
            "Description=Tarn background watcher\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"" + exe + "\" watch\n"
            "Environment=\"PATH=" + fx.bin() + ":/usr/bin:/bin\"\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "Nice=10\n"
            "IOSchedulingClass=idle\n"
            "StandardOutput=append:" + log() + "\n"
            "StandardError=append:" + log() + "\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  struct stat st;
  ASSERT_EQ(::stat(unit().c_str(), &st), 0);
  // Only the permission bits are compared, and they must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  RunResult verified = verify();
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  // The old unit is stopped between the reload and the enable, in exactly this order.
  EXPECT_EQ(systemctlCalls(), (std::vector<std::string>{"--user daemon-reload", "--user stop tarn-watch.service",
                                                        "--user enable --now tarn-watch.service"}));
}

TEST_F(InstallTest, QuotesAndPercentsSurviveEveryQuoting) {
  // The folder name holds &, a single quote, a space and %, so each quoting scheme is tried.
  const std::string exe = copyTo("a&b'c %x");
  RunResult r = run(exe, "install");
  ASSERT_EQ(r.status, 0) << r.err;
  // In shell quoting, the inner quote becomes '\'' (close the quote, an escaped quote, reopen).
  const std::string q = "'" + t.path() + "/a&b'\\''c %x/tarn'";
  EXPECT_NE(r.out.find("\"command\": \"'" + t.path() + "/a\\u0026b'\\\\''c %x/tarn' hook SessionEnd\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    claude mcp add tarn -- " + q + " mcp\n"), std::string::npos) << r.out;
}

// systemd refuses a quote in an executable's name and leaves "$$" doubled
// there, so env runs such a program; its verifier is the judge.
TEST_F(InstallTest, ExecutableNamesSystemdCannotRunGoThroughEnv) {
  // Each case pairs a folder name with its spelling inside the unit: % doubled to %%, and $
  // doubled to $$.
  struct {
    std::string dir;
    std::string inUnit;
  } cases[] = {
      {"a&b'c %x", "a&b'c %%x"},
      {"cost $5", "cost $$5"},
      {"$HOME", "$$HOME"},
  };
  // All cases share one fixture, so each install overwrites the previous unit before it is
  // checked.
  for (const auto& c : cases) {
    const std::string exe = copyTo(c.dir);
    RunResult r = run(exe, "install");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(unit()).find("\nExecStart=/usr/bin/env \"" + t.path() + "/" + c.inUnit + "/tarn\" watch\n"),
              std::string::npos)
        << readFile(unit());
    RunResult verified = verify();
    EXPECT_EQ(verified.status, 0) << c.dir << ": " << verified.out << verified.err;
  }
}

TEST_F(InstallTest, AManagerThatWillNotStartItIsReportedNotFatal) {
  const std::string exe = copyTo("bin");
  // Set in fx.env, it reaches the fake systemctl, whose enable then fails.
  fx.env["FAIL_ENABLE"] = "1";
  RunResult r = run(exe, "install");
  EXPECT_EQ(r.status, 0);
  // The failure message carries systemctl's stderr line, yet the exit status stays 0. The expected
  // setup uses exe unquoted.
  EXPECT_EQ(r.out,
            "\n"
            "  ! could not start the watcher: Failed to connect to bus: No medium found\n"
            "  The LaunchAgent is written to ~/.config/systemd/user/tarn-watch.service. Try: systemctl --user "
            "enable --now tarn-watch.service\n"
            "\n" + setupText(exe));
  // The unit stays in place even though starting it failed.
  EXPECT_TRUE(pathExists(unit()));

  // Without PATH the watcher gets a fixed one; systemctl cannot be found
  // and so has nothing to say.
  fx.env["PATH"] = "";
  RunResult noPath = run(exe, "install");
  EXPECT_EQ(noPath.status, 0);
  // With PATH empty, the fake systemctl is not found, so nothing follows the colon.
  EXPECT_TRUE(noPath.out.starts_with("\n  ! could not start the watcher: \n")) << noPath.out;
  EXPECT_NE(readFile(unit()).find("\nEnvironment=\"PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:"
                                  "/sbin\"\n"),
            std::string::npos);
}

TEST_F(InstallTest, AUnitThatCannotBeWrittenFails) {
  const std::string exe = copyTo("bin");
  // A regular file stands where the unit's folder must go. The install exits 1 with only a "tarn:
  // ... not a directory" error, and systemctl is never called.
  writeFile(fx.path(".config/systemd/user"), "a file where the folder goes");
  RunResult r = run(exe, "install");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("tarn: ")) << r.err;
  EXPECT_NE(r.err.find(": not a directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(systemctlCalls(), std::vector<std::string>{});
}

TEST_F(InstallTest, UninstallRemovesTheUnitAndIsHappyWithNone) {
  const std::string exe = copyTo("bin");
  ASSERT_EQ(run(exe, "install").status, 0);
  const std::string removed =
      "\n"
      "  ✓ The background watcher is stopped and removed.\n"
      "  If you added Tarn's hooks to ~/.claude/settings.json, remove them there too,\n"
      "  and run `claude mcp remove tarn` if you added the MCP server.\n"
      "\n";
  // The second round runs with the unit already gone and must give the same output and calls.
  for (int round = 0; round < 2; round++) {
    ::unlink(calls().c_str());
    RunResult r = run(exe, "uninstall");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, removed);
    EXPECT_FALSE(pathExists(unit()));
    EXPECT_EQ(systemctlCalls(),
              (std::vector<std::string>{"--user disable --now tarn-watch.service", "--user daemon-reload"}));
  }

  // Something that cannot be removed is said so.
  makeDirs(unit() + "/inside");
  RunResult stuck = run(exe, "uninstall");
  EXPECT_EQ(stuck.status, 0);
  EXPECT_EQ(stuck.out, "\n  ! could not remove ~/.config/systemd/user/tarn-watch.service: remove " + unit() +
                           ": is a directory\n\n");
}

}  // namespace
}  // namespace tarn::testing
