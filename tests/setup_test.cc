// `tarn setup`: the switches as users turn them on and off, env.sh and the
// line in ~/.zshrc.

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::testing {
namespace {

// "  " + left and state 74 columns apart, joined by middle dots (ASCII left).
std::string stateRow(const std::string& left, const std::string& state) {
  // Each middle dot is several bytes in UTF-8, so the padding is counted by loop turns, not by
  // dots.size(); left must be ASCII for its size to equal its width. For the Go row, left is 47
  // characters and "off" is 3, so i starts at 52 and 22 dots are added: 47 + 1 + 22 + 1 + 3 = 74.
  // If left and state already fill 72 columns or more, no dots are added.
  std::string dots;
  for (size_t i = left.size() + state.size() + 2; i < 74; i++) dots += "·";
  return "  " + left + " " + dots + " " + state + "\n";
}

const std::string kListingHead = "\n  Stop the copies · make agent worktrees share what is already on disk\n\n";

// The note, when given, is printed as its own indented line between the description and the
// command. An empty note prints no line at all.
std::string goItem(const std::string& state, const std::string& note = "") {
  return stateRow("Go  Build without folder paths in the cache key", state) +
         "    Go puts each worktree's folder path into its build cache keys, so\n"
         "    every worktree compiles its own copy. -trimpath makes worktrees of the\n"
         "    same code share one.\n"
         "    Measured: 19 MB to 0 per extra worktree on a small repo; far more on\n"
         "    large single-package repos\n" +
         (note.empty() ? "" : "    " + note + "\n") + "    tarn setup on go-trimpath\n\n";
}

// Unlike goItem, the note has no default, so every call must choose one. A switched-on uv item
// passes "" to show no note.
std::string uvItem(const std::string& state, const std::string& note) {
  return stateRow("uv  Keep Python environments on clone mode", state) +
         "    Clone mode makes a .venv share its files with the uv cache. Copy mode\n"
         "    writes every package again.\n"
         "    Measured: 182 MB vs 3 to 6 MB per worktree\n" +
         (note.empty() ? "" : "    " + note + "\n") + "    tarn setup on uv-clone\n\n";
}

// The tips have no on/off state and no setup command. Every listing ends with them, after both
// switches.
const std::string kTips =
    "  Cargo  One build folder per Rust repo ································ tip\n"
    "    Each worktree builds into its own target folder. Pointing a repo's\n"
    "    worktrees at one folder shares the work; Cargo locks it, so builds\n"
    "    take turns.\n"
    "    Measured: 244 MB per extra worktree; later builds took 5 s\n"
    "    export CARGO_TARGET_DIR=\"$(git rev-parse --path-format=absolute --git-common-dir)/../target\"\n"
    "\n"
    "  pnpm  pnpm instead of npm in agent worktrees ························· tip\n"
    "    pnpm links packages from one store. npm copies them into every\n"
    "    worktree; Tarn Room's clone sharing recovers most of that without\n"
    "    switching.\n"
    "    Measured: 2 MB vs 97 MB per extra worktree\n"
    "    corepack enable && pnpm import && pnpm install\n"
    "\n";

// The note shown for an off uv-clone switch when the shell does not set UV_LINK_MODE itself.
const std::string kUvDefault = "Already uv's default on macOS. Turning this on keeps it that way.";

const std::string kEnvHead =
    "# Written by Tarn Room (tarn setup). Settings that make agent worktrees share what is\n"
    "# already on disk. Turn them off in the app or with: tarn setup off <id>\n";
// Wrapping GOFLAGS in spaces lets the pattern match -trimpath as a whole word at the start, middle
// or end. ${GOFLAGS:+$GOFLAGS } adds a separating space only when GOFLAGS is non-empty. So
// "-mod=mod" becomes "-mod=mod -trimpath", an unset GOFLAGS becomes "-trimpath", and an existing
// -trimpath is left alone.
const std::string kGoLines =
    "case \" $GOFLAGS \" in *\" -trimpath \"*) ;; *) export GOFLAGS=\"${GOFLAGS:+$GOFLAGS }-trimpath\" ;; esac\n"
    "# export GOFLAGS=-trimpath\n";
const std::string kUvLine = "export UV_LINK_MODE=clone\n";
// The -f test makes a shell skip env.sh quietly if it is gone, so .zshrc keeps working after
// env.sh is removed.
const std::string kProfileLine =
    "[ -f \"$HOME/.config/tarn/env.sh\" ] && . \"$HOME/.config/tarn/env.sh\"  # Tarn Room: stop the copies\n";

TEST(Setup, ListsTheSwitchesAndTips) {
  FixtureHome fx;
  // The bare command, "on" without an id, an unknown verb and an extra argument all print the
  // listing, exit 0 and write nothing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"setup"}, {"setup", "on"}, {"setup", "toggle", "go-trimpath"}, {"setup", "on", "go-trimpath", "extra"}}) {
    RunResult r = fx.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kListingHead + goItem("off") + uvItem("off", kUvDefault) + kTips) << args.size();
  }
  EXPECT_FALSE(pathExists(fx.configDir() + "/env.sh"));
  EXPECT_FALSE(pathExists(fx.path(".zshrc")));
}

TEST(Setup, OnAndOffLeaveTheSameFiles) {
  FixtureHome fx;
  RunResult r = fx.run({"setup", "on", "go-trimpath"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A change prints one confirmation line and a blank line before the full listing.
  EXPECT_EQ(r.out, "  go-trimpath on. New shells pick it up; agents started from them too.\n\n" + kListingHead +
                       goItem("on") + uvItem("off", kUvDefault) + kTips);
  EXPECT_EQ(readFile(fx.configDir() + "/env.sh"), kEnvHead + kGoLines);
  EXPECT_EQ(readFile(fx.path(".zshrc")), kProfileLine);

  // The second switch adds its line to env.sh after Go's, and .zshrc keeps a single profile line.
  ASSERT_EQ(fx.run({"setup", "on", "uv-clone"}).status, 0);
  const std::string both = kEnvHead + kGoLines + kUvLine;
  EXPECT_EQ(readFile(fx.configDir() + "/env.sh"), both);
  EXPECT_EQ(readFile(fx.path(".zshrc")), kProfileLine);

  // Two rounds check that off removes exactly what on wrote. Turning both back on rebuilds env.sh
  // byte for byte, in the same Go-then-uv order.
  for (int round = 0; round < 2; round++) {
    r = fx.run({"setup", "off", "go-trimpath"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "  go-trimpath off. New shells pick it up; agents started from them too.");
    EXPECT_EQ(readFile(fx.configDir() + "/env.sh"), kEnvHead + kUvLine);
    ASSERT_EQ(fx.run({"setup", "off", "uv-clone"}).status, 0);
    // With every switch off, env.sh keeps its header rather than being deleted.
    EXPECT_EQ(readFile(fx.configDir() + "/env.sh"), kEnvHead);
    ASSERT_EQ(fx.run({"setup", "on", "go-trimpath"}).status, 0);
    ASSERT_EQ(fx.run({"setup", "on", "uv-clone"}).status, 0);
    EXPECT_EQ(readFile(fx.configDir() + "/env.sh"), both) << round;
    EXPECT_EQ(readFile(fx.path(".zshrc")), kProfileLine) << round;
  }
  r = fx.run({"setup"});
  EXPECT_EQ(r.out, kListingHead + goItem("on") + uvItem("on", "") + kTips);
}

TEST(Setup, TheShellsOwnSettings) {
  FixtureHome fx;
  // The shell already carries -trimpath, and UV_LINK_MODE forces copy. The listing reports the
  // shell's own state and explains it in each item's note, even though env.sh holds only its
  // header.
  fx.env["GOFLAGS"] = "-mod=mod -trimpath";
  fx.env["UV_LINK_MODE"] = "copy";
  ASSERT_EQ(fx.run({"setup", "on", "go-trimpath"}).status, 0);
  RunResult r = fx.run({"setup", "off", "go-trimpath"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(readFile(fx.configDir() + "/env.sh"), kEnvHead);
  EXPECT_EQ(r.out, "  go-trimpath off. New shells pick it up; agents started from them too.\n\n" + kListingHead +
                       goItem("on", "Already set in your shell's GOFLAGS.") +
                       uvItem("off", "Your shell sets UV_LINK_MODE=copy, which copies every package.") + kTips);
}

TEST(Setup, ProfileLineAfterTheUsersLastLine) {
  FixtureHome fx;
  // The user's file has no final newline, so one is added before the profile line. Turning the
  // switch off again leaves the profile line in place.
  writeFile(fx.path(".zshrc"), "export EDITOR=vim");
  ASSERT_EQ(fx.run({"setup", "on", "uv-clone"}).status, 0);
  ASSERT_EQ(fx.run({"setup", "off", "uv-clone"}).status, 0);
  EXPECT_EQ(readFile(fx.path(".zshrc")), "export EDITOR=vim\n" + kProfileLine);

  // A configuration folder outside the home folder is named absolutely.
  FixtureHome other;
  TempDir cfg;
  // The config folder is outside this home, so $HOME cannot name it and the profile line spells
  // the path out.
  other.env["XDG_CONFIG_HOME"] = cfg.path();
  ASSERT_EQ(other.run({"setup", "on", "uv-clone"}).status, 0);
  const std::string env = cfg.path() + "/tarn/env.sh";
  EXPECT_EQ(readFile(other.path(".zshrc")),
            "[ -f \"" + env + "\" ] && . \"" + env + "\"  # Tarn Room: stop the copies\n");
  EXPECT_EQ(readFile(env), kEnvHead + kUvLine);
}

TEST(Setup, Failures) {
  FixtureHome fx;
  // Unknown ids exit with status 2 before anything is made, not even the configuration folder.
  RunResult r = fx.run({"setup", "on", "cargo-shared"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarn: unknown setting \"cargo-shared\"\n");
  EXPECT_EQ(r.out, "");
  r = fx.run({"setup", "off", "nope"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarn: unknown setting \"nope\"\n");
  EXPECT_FALSE(pathExists(fx.configDir()));
  EXPECT_FALSE(pathExists(fx.path(".zshrc")));

  // The configuration folder cannot be made: a file stands in its way.
  writeFile(fx.path("blocked"), "");
  // A regular file where the configuration folder should be makes mkdir fail with status 2. .zshrc
  // is still left unwritten.
  fx.env["XDG_CONFIG_HOME"] = fx.path("blocked");
  r = fx.run({"setup", "on", "go-trimpath"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarn: mkdir " + fx.path("blocked") + ": not a directory\n");
  EXPECT_FALSE(pathExists(fx.path(".zshrc")));
}

}  // namespace
}  // namespace tarn::testing
