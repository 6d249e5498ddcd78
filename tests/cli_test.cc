// The command line as users meet it: dispatch, usage, version, config.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::testing {
namespace {

// The start of the usage text, matched as a prefix through rfind(..., 0) == 0.
const char* const kUsageStart = "\n  tarn  keeps your disk clear while coding agents work\n\n  tarn            what's";

TEST(Cli, HelpAndVersion) {
  FixtureHome fx;
  // Every help spelling exits 0, ignores the trailing --json, prints usage on stdout and leaves
  // stderr empty.
  for (const char* arg : {"help", "-h", "--help"}) {
    RunResult r = fx.run({arg, "--json"});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out.rfind(kUsageStart, 0), 0u) << arg;
    EXPECT_NE(r.out.find("\n  tarn worktrees  every agent worktree"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  for (const char* arg : {"version", "-v", "--version"}) {
    // Every version spelling prints the same single line.
    RunResult r = fx.run({arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarn 0.3.3\n");
  }
}

TEST(Cli, UnknownCommand) {
  FixtureHome fx;
  // An unknown command exits 2. Its name is quoted on stderr with control characters escaped, a
  // tab shown as \t, and usage follows on stdout. Case matters, so Status is unknown, and an empty
  // word is reported too.
  const std::pair<const char*, const char*> cases[] = {
      {"bogus", "tarn: unknown command \"bogus\"\n\n"},
      {"", "tarn: unknown command \"\"\n\n"},
      {"Status", "tarn: unknown command \"Status\"\n\n"},
      {"a\tb", "tarn: unknown command \"a\\tb\"\n\n"},
  };
  for (const auto& [cmd, err] : cases) {
    RunResult r = fx.run({cmd});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out.rfind(kUsageStart, 0), 0u);
  }
}

// A typo must never run a command with a meaning it did not have: every
// command refuses a flag it does not take, before it does anything.
TEST(Cli, UnknownFlagsAreRefusedBeforeAnythingIsDone) {
  // err is the text between the "tarn: " prefix and the closing blank line, and ends with the
  // command's usage line. The cases show that --min=5 is reported as --min, that wt answers with
  // the worktrees usage, and that a bare flag belongs to status. An escape byte prints as \x1b, a
  // lone -- is refused, and a switch given any value is refused.
  FixtureHome fx;
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"free", "--yes", "--dryrun"}, "unknown flag --dryrun\n\n  tarn free [--floor] [--only IDS] [--dry-run] [--yes]"},
      {{"free", "--olny", "temp-leftovers", "--yes"}, "unknown flag --olny\n\n  tarn free [--floor] [--only IDS] [--dry-run] [--yes]"},
      {{"free", "--json"}, "unknown flag --json\n\n  tarn free [--floor] [--only IDS] [--dry-run] [--yes]"},
      {{"config", "--min", "5", "floor", "80"}, "unknown flag --min\n\n  tarn config [NAME VALUE]"},
      {{"--jsno"}, "unknown flag --jsno\n\n  tarn status [--json] [--progress]"},
      {{"plan", "--progress"}, "unknown flag --progress\n\n  tarn plan [--json]"},
      {{"wt", "-a"}, "unknown flag -a\n\n  tarn worktrees [--json]"},
      {{"setup", "on", "go-trimpath", "--force"}, "unknown flag --force\n\n  tarn setup [on|off ID]"},
      {{"large", "--unused", "180d"}, "unknown flag --unused\n\n  tarn large [--min SIZE] [--kind KIND] [--json]"},
      {{"apps", "--min=5"}, "unknown flag --min\n\n  tarn apps [--unused AGE] [--json]"},
      {{"disk", "--"}, "unknown flag --\n\n  tarn disk [--json]"},
      {{"ui", "--every", "5m"}, "unknown flag --every\n\n  tarn ui [--port PORT] [--no-open]"},
      {{"watch", "--port=1"}, "unknown flag --port\n\n  tarn watch [--every DURATION] [--once]"},
      {{"system", "--a\x1b[2Jb"}, "unknown flag --a\\x1b[2Jb\n\n  tarn system [--json]"},
      // A switch written with a value is refused, whatever the value says.
      {{"free", "--yes=false"}, "--yes=false: --yes takes no value\n\n  tarn free [--floor] [--only IDS] [--dry-run] [--yes]"},
      {{"free", "--dry-run=true", "--yes"},
       "--dry-run=true: --dry-run takes no value\n\n  tarn free [--floor] [--only IDS] [--dry-run] [--yes]"},
      {{"plan", "-json=1"}, "-json=1: -json takes no value\n\n  tarn plan [--json]"},
  };
  for (const auto& c : cases) {
    RunResult r = fx.run(c.args);
    // Cases are labelled by their last argument.
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.err, "tarn: " + c.err + "\n\n") << c.args.back();
    // Unlike an unknown command, a refused flag leaves stdout empty.
    EXPECT_EQ(r.out, "");
  }
  // Nothing was scanned, written or freed.
  EXPECT_FALSE(pathExists(fx.home() + "/.config"));
  EXPECT_FALSE(pathExists(fx.home() + "/.local"));

  // Help and version print the same whatever follows; the commands that
  // read no arguments take any.
  EXPECT_EQ(fx.run({"version", "--bogus", "x"}).out, "tarn 0.3.3\n");
  EXPECT_EQ(fx.run({"--help", "--bogus"}).status, 0);
  // These commands read no flags, so an unknown one brings no unknown flag message.
  for (const char* command : {"mcp", "install", "uninstall", "hook"}) {
    EXPECT_EQ(fx.run({command, "--bogus", "x"}).err.find("unknown flag"), std::string::npos) << command;
  }
}

TEST(Cli, WriteErrorsOnStandardOutputFail) {
  FixtureHome fx;
  ASSERT_EQ(fx.run({"config"}).status, 0);
  // /dev/full fails every write with no space left on device.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"config"}, {"help"}, {"status", "--json"}, {"status", "--json", "--progress"},
           {"ui", "--no-open", "--port", "0"}}) {
    RunResult r = fx.runTo(args, full, -1);
    // Every listed command, ui included, exits 1 and names the write error.
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, "tarn: write error: no space left on device\n") << args.back();
  }
  ::close(full);
  // A reader that went away is no failure of ours.
  int p[2];
  // A pipe whose read end is already closed.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  RunResult gone = fx.runTo({"status", "--json"}, p[1], -1);
  ::close(p[1]);
  // Writing to it exits 0 and prints nothing.
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.err, "");
}

TEST(Cli, ConfigShowsAndCreatesDefaults) {
  FixtureHome fx;
  // The first bare config run creates the file with defaults and prints its ~-relative path
  // followed by the file's contents.
  RunResult r = fx.run({"config"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = readFile(fx.configDir() + "/config.json");
  EXPECT_EQ(r.out, "~/.config/tarn/config.json\n" + file);
  EXPECT_NE(file.find("\"floor_gb\": 60,"), std::string::npos);
  EXPECT_NE(file.find("\"" + fx.home() + "/GitHub\"\n  ]\n}\n"), std::string::npos);
}

TEST(Cli, ConfigSetsValues) {
  FixtureHome fx;
  // Setting a value prints the same as a bare config; floor maps to floor_gb.
  RunResult r = fx.run({"config", "floor", "80"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = readFile(fx.configDir() + "/config.json");
  EXPECT_NE(file.find("\"floor_gb\": 80,"), std::string::npos);
  EXPECT_NE(file.find("\"repo_roots\": ["), std::string::npos);
  EXPECT_EQ(r.out, "~/.config/tarn/config.json\n" + file);
  // idle-days maps to worktree_idle_days and keeps a fractional value.
  r = fx.run({"config", "idle-days", "2.5"});
  EXPECT_NE(readFile(fx.configDir() + "/config.json").find("\"worktree_idle_days\": 2.5,"), std::string::npos);
  // One or three words only show.
  EXPECT_EQ(fx.run({"config", "floor"}).status, 0);
  EXPECT_EQ(fx.run({"config", "floor", "90", "extra"}).status, 0);
  EXPECT_NE(readFile(fx.configDir() + "/config.json").find("\"floor_gb\": 80,"), std::string::npos);
}

TEST(Cli, ConfigRefusesBadInput) {
  FixtureHome fx;
  ASSERT_EQ(fx.run({"config"}).status, 0);
  const std::string before = readFile(fx.configDir() + "/config.json");
  // Zero, negative, non-numeric, NaN, Inf and hex values all fail one positive-number check. bogus
  // abc gets that message too, so the value is checked before the name.
  const std::vector<std::vector<std::string>> bad = {
      {"floor", "0"},  {"floor", "abc"},  {"floor", "NaN"}, {"floor", "Inf"},
      {"bogus", "abc"}, {"floor", "0x10"}, {"floor", "-1"}, {"go-cache", "-0.5"}};
  for (const auto& words : bad) {
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), words.begin(), words.end());
    RunResult r = fx.run(args);
    EXPECT_EQ(r.status, 2) << words[1];
    EXPECT_EQ(r.err, "tarn: the value must be a positive number\n") << words[1];
    EXPECT_EQ(r.out, "");
  }
  // With a valid value, an unknown name lists the four settings.
  RunResult r = fx.run({"config", "bogus", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarn: settings are floor, go-cache, idle-days and temp-hours\n");
  // No refused command changed the file.
  EXPECT_EQ(readFile(fx.configDir() + "/config.json"), before);
}

TEST(Cli, ConfigSaveFailureExitsOne) {
  FixtureHome fx;
  // A plain file where the config folder should go makes the folder creation fail: exit 1 with the
  // mkdir error and its full path.
  writeFile(fx.home() + "/.config/tarn", "not a folder");
  RunResult r = fx.run({"config", "floor", "80"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarn: mkdir " + fx.home() + "/.config/tarn: not a directory\n");
}

TEST(Cli, XdgConfigHomeWithTrailingSlash) {
  FixtureHome fx;
  // A trailing slash on XDG_CONFIG_HOME leaves no double slash, and the shown path puts ~ in place
  // of home.
  fx.env["XDG_CONFIG_HOME"] = fx.home() + "/cfg/";
  RunResult r = fx.run({"config"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(pathExists(fx.home() + "/cfg/tarn/config.json"));
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "~/cfg/tarn/config.json");
}

}  // namespace
}  // namespace tarn::testing
