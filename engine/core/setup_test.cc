/*
 * Tests for the setup switches against a temporary HOME. They check how readEnvFile parses export
 * lines, what writeEnvFile writes, and that a real /bin/sh sourcing env.sh gets back the very
 * values written, with no command substitution run. They also check that profileLine uses $HOME,
 * that ensureProfileLine appends only once, how setupItems sets On and notes from env.sh and the
 * process environment, and that applySetup rejects unknown ids without writing.
 */
#include "core/setup.h"

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"

namespace tarn {
namespace {

using testing::ScopedEnv;

// With XDG_CONFIG_HOME unset, the configuration folder falls under $HOME/.config/tarn, which
// envFile() mirrors. GOFLAGS and UV_LINK_MODE are unset so the test process's own environment
// cannot change the results.
class SetupTest : public ::testing::Test {
 protected:
  std::string home() const { return root_ / "home"; }
  std::string envFile() const { return home() + "/.config/tarn/env.sh"; }
  std::string zshrc() const { return home() + "/.zshrc"; }
  // What a POSIX shell that sources env.sh holds in `name`.
  std::string sourced(const std::string& name) {
    // The shell starts with only PATH set, so GOFLAGS is empty before env.sh runs and its append
    // logic yields the written value alone.
    testing::RunResult r = testing::runProgram(
        {"/bin/sh", "-c", ". \"$1\"; printf '%s' \"$" + name + "\"", "sh", envFile()}, {{"PATH", "/usr/bin:/bin"}},
        "", root_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  testing::TempDir root_;
  ScopedEnv home_{"HOME", home()};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv goflags_{"GOFLAGS", std::nullopt};
  ScopedEnv uv_{"UV_LINK_MODE", std::nullopt};
};

const char* const kHead =
    "# Written by Tarn Room (tarn setup). Settings that make agent worktrees share what is\n"
    "# already on disk. Turn them off in the app or with: tarn setup off <id>\n";

TEST_F(SetupTest, ReadsExportLinesAndTheirComments) {
  testing::writeFile(envFile(), std::string(kHead) +
                                    "case \" $GOFLAGS \" in *\" -trimpath \"*) ;; *) export GOFLAGS=\"x\" ;; esac\n"
                                    "# export GOFLAGS=-trimpath\n"
                                    "  export UV_LINK_MODE=\"clone\"  \n"
                                    "export A='quoted value'\n"
                                    "export A=later\n"
                                    "export B\n"
                                    "exportC=1\n"
                                    "#export D=1\n"
                                    "export E==x\n"
                                    "export F=\"'\"\n"
                                    "export G=a\"b\"c");
  // Only "export " lines count, also behind "# "; leading and trailing spaces are trimmed. A later
  // line overrides an earlier one (A). Lines without "=" are skipped (B), as are "exportC" and
  // "#export". Only the first "=" splits (E). Quote characters are stripped at the ends only, so F
  // becomes empty and G keeps its inner quotes.
  const std::map<std::string, std::string> want = {
      {"GOFLAGS", "-trimpath"}, {"UV_LINK_MODE", "clone"}, {"A", "later"}, {"E", "=x"}, {"F", ""}, {"G", "a\"b\"c"},
  };
  EXPECT_EQ(readEnvFile(), want);
}

TEST_F(SetupTest, WritesTheFileAsShellReadsIt) {
  ASSERT_TRUE(writeEnvFile({{"UV_LINK_MODE", "clone"}, {"GOFLAGS", "-trimpath"}}).ok());
  // Variables are written in name order, so GOFLAGS comes before UV_LINK_MODE. GOFLAGS is written
  // as a guarded append to the shell's value, plus a comment that readEnvFile reads back.
  EXPECT_EQ(testing::readFile(envFile()),
            std::string(kHead) +
                "case \" $GOFLAGS \" in *\" -trimpath \"*) ;; *) export GOFLAGS=\"${GOFLAGS:+$GOFLAGS }-trimpath\" ;; "
                "esac\n"
                "# export GOFLAGS=-trimpath\n"
                "export UV_LINK_MODE=clone\n");
  ASSERT_TRUE(writeEnvFile({}).ok());
  EXPECT_EQ(testing::readFile(envFile()), kHead);
}

// Values read back from the user's file are written so that the shell sees
// the same text, and reading the file again gives the same value.
TEST_F(SetupTest, ValuesKeepTheirMeaning) {
  // Each value needs a different quoting path: spaces, command substitution, backticks, a single
  // quote, a double quote, empty, a semicolon, and all of ' " $ together.
  const std::string values[] = {"-trimpath -mod=mod", "$(touch pwned)", "`touch pwned`; echo", "it's",
                                "a b\"c", "", "x;y", "a'b\"$c"};
  for (const std::string& v : values) {
    ASSERT_TRUE(writeEnvFile({{"GOFLAGS", v}, {"FOO", v}}).ok());
    EXPECT_EQ(sourced("FOO"), v) << v;
    EXPECT_EQ(sourced("GOFLAGS"), v) << v;
    if (v != "a'b\"$c") {  // the one value no quoted form reads back unchanged
      EXPECT_EQ(readEnvFile()["FOO"], v) << v;
      EXPECT_EQ(readEnvFile()["GOFLAGS"], v) << v;
    }
  }
  // No value was ever run as a command while the file was sourced.
  EXPECT_FALSE(testing::pathExists(root_ / "pwned"));
}

TEST_F(SetupTest, ACommentNeverBecomesCode) {
  // readEnvFile reads both comments: one with name "a;touch pwned;b", the other X with a command
  // substitution. Rewriting through applySetup must drop the bad name and quote X's value.
  testing::writeFile(envFile(), std::string(kHead) + "# export a;touch pwned;b=1\n# export X=$(touch pwned)\n");
  ASSERT_TRUE(applySetup("uv-clone", true).ok());
  sourced("X");
  EXPECT_FALSE(testing::pathExists(root_ / "pwned"));
  EXPECT_EQ(readEnvFile()["X"], "$(touch pwned)");
}

TEST_F(SetupTest, ProfileLine) {
  EXPECT_EQ(profileLine(),
            "[ -f \"$HOME/.config/tarn/env.sh\" ] && . \"$HOME/.config/tarn/env.sh\"  # Tarn Room: stop the copies");
  ScopedEnv config("XDG_CONFIG_HOME", root_ / "cfg");
  // The configured folder lies outside home here, so the path is written in full without $HOME.
  EXPECT_EQ(profileLine(), "[ -f \"" + root_ / "cfg/tarn/env.sh" + "\" ] && . \"" + root_ / "cfg/tarn/env.sh" +
                               "\"  # Tarn Room: stop the copies");
}

TEST_F(SetupTest, ProfileLineOnce) {
  // The file lacks a final newline. ensureProfileLine adds one before the line, and the second
  // call finds the line already present and appends nothing.
  testing::writeFile(zshrc(), "alias ll='ls -l'");
  ASSERT_TRUE(ensureProfileLine().ok());
  ASSERT_TRUE(ensureProfileLine().ok());
  EXPECT_EQ(testing::readFile(zshrc()), "alias ll='ls -l'\n" + profileLine() + "\n");
  // An empty HOME counts as no home folder.
  ScopedEnv noHome("HOME", "");
  EXPECT_EQ(ensureProfileLine().message(), "$HOME is not defined");
}

TEST_F(SetupTest, NotesFromTheEnvironment) {
  struct testCase {
    std::optional<std::string> uv, goflags;
    std::string uvNote;
    bool goOn;
    std::string goNote;
  };
  const std::string uvDefault = "Already uv's default on macOS. Turning this on keeps it that way.";
  // With env.sh absent, uv-clone is always off. go-trimpath turns on only when the shell's GOFLAGS
  // contains -trimpath.
  const testCase cases[] = {
      {std::nullopt, std::nullopt, uvDefault, false, ""},
      {"clone", "-mod=mod", uvDefault, false, ""},
      {"copy", "-mod=mod -trimpath", "Your shell sets UV_LINK_MODE=copy, which copies every package.", true,
       "Already set in your shell's GOFLAGS."},
  };
  for (const testCase& tc : cases) {
    ScopedEnv uv("UV_LINK_MODE", tc.uv);
    ScopedEnv go("GOFLAGS", tc.goflags);
    std::vector<SetupItem> items = setupItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].ID, "go-trimpath");
    EXPECT_EQ(items[0].On, tc.goOn);
    EXPECT_EQ(items[0].Note, tc.goNote);
    EXPECT_EQ(items[1].ID, "uv-clone");
    EXPECT_FALSE(items[1].On);
    EXPECT_EQ(items[1].Note, tc.uvNote);
    EXPECT_EQ(items[2].ID, "cargo-shared");
    EXPECT_EQ(items[2].Kind, "tip");
    EXPECT_EQ(items[2].Tip,
              "export CARGO_TARGET_DIR=\"$(git rev-parse --path-format=absolute --git-common-dir)/../target\"");
    EXPECT_EQ(items[3].ID, "pnpm");
  }
  // Switched on in env.sh, a switch carries no note.
  ScopedEnv uv("UV_LINK_MODE", "copy");
  ASSERT_TRUE(applySetup("uv-clone", true).ok());
  EXPECT_TRUE(setupItems()[1].On);
  EXPECT_EQ(setupItems()[1].Note, "");
}

TEST_F(SetupTest, AValueOfTheUsersOwn) {
  // A value that contains -trimpath without being exactly it keeps the switch off. Switching off
  // leaves it alone; switching on replaces it.
  testing::writeFile(envFile(), "export GOFLAGS=\"-trimpath -mod=mod\"\n");
  EXPECT_FALSE(setupItems()[0].On);
  ASSERT_TRUE(applySetup("go-trimpath", false).ok());
  EXPECT_EQ(readEnvFile()["GOFLAGS"], "-trimpath -mod=mod");
  ASSERT_TRUE(applySetup("go-trimpath", true).ok());
  EXPECT_EQ(readEnvFile()["GOFLAGS"], "-trimpath");
  EXPECT_TRUE(setupItems()[0].On);
}

TEST_F(SetupTest, UnknownSetting) {
  EXPECT_EQ(applySetup("cargo-shared", true).message(), "unknown setting \"cargo-shared\"");
  // The id is quoted with its inner quote escaped. Neither env.sh nor ~/.zshrc is created for an
  // unknown id.
  EXPECT_EQ(applySetup("a\"b", false).message(), "unknown setting \"a\\\"b\"");
  EXPECT_FALSE(testing::pathExists(envFile()));
  EXPECT_FALSE(testing::pathExists(zshrc()));
}

}  // namespace
}  // namespace tarn
