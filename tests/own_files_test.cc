// tarn's own files (config.json, env.sh, the state folder and what it holds)
// as an attacker or an accident leaves them: links planted where they
// should be, FIFOs and devices in their place, unreadable or broken
// settings, temporaries of killed writes, a full disk. Nothing is written
// or chmod-ed through a link, nothing hangs, and nothing of the user's is
// replaced.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "ledger_lines.h"

namespace tarn::testing {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// A home with one temp leftover to free (so a free appends to the ledger),
// and a victim file outside every folder of tarn's.
class OwnFiles : public ::testing::Test {
 protected:
  OwnFiles() {
    fx_.env["TARN_SYSTEM_TMP"] = fx_.tmp();
    writeFile(fx_.tmp() + "/go-build7/data", std::string(20000, 'd'));
    ageTree(fx_.tmp() + "/go-build7", 30 * 3600);
    writeFile(victim(), "precious\n", 0644);
  }
  std::string victim() const { return fx_.path("victim"); }
  std::string config() const { return fx_.configDir() + "/config.json"; }
  void expectVictimUntouched() const {
    EXPECT_EQ(readFile(victim()), "precious\n");
    EXPECT_EQ(modeOf(victim()), 0644u);
  }
  FixtureHome fx_;
};

TEST_F(OwnFiles, LinksWhereOurFilesShouldBe) {
  makeDirs(fx_.stateDir());
  makeDirs(fx_.configDir());
  ASSERT_EQ(::symlink(victim().c_str(), (fx_.stateDir() + "/ledger.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink(victim().c_str(), (fx_.configDir() + "/env.sh").c_str()), 0);

  RunResult r = fx_.run({"free", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(pathExists(fx_.tmp() + "/go-build7"));  // freed; only its ledger line is lost
  r = fx_.run({"setup", "on", "go-trimpath"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarn: " + fx_.configDir() + "/env.sh: is a symbolic link\n");
  EXPECT_FALSE(pathExists(fx_.path(".zshrc")));
  expectVictimUntouched();
}

TEST_F(OwnFiles, ALinkedStateFolderIsNeverWrittenOrChmodded) {
  const std::string elsewhere = fx_.path("elsewhere");
  makeDirs(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  makeDirs(fx_.path(".local/state"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), fx_.stateDir().c_str()), 0);

  // With no folder to lock, two frees could run together unseen: none runs.
  RunResult r = fx_.run({"free", "--yes"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "tarn: cannot take free.lock, so nothing is freed: " + fx_.stateDir() +
                       ": is a symbolic link\n");
  EXPECT_TRUE(pathExists(fx_.tmp() + "/go-build7"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(modeOf(elsewhere), 0755u);
}

TEST_F(OwnFiles, ADotfileLinkIsFollowedButNeverChmodded) {
  const std::string dotfile = fx_.path("dotfiles/zshrc");
  writeFile(dotfile, "export EDITOR=vi\n", 0640);
  ASSERT_EQ(::symlink(dotfile.c_str(), fx_.path(".zshrc").c_str()), 0);
  RunResult r = fx_.run({"setup", "on", "uv-clone"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(dotfile).starts_with("export EDITOR=vi\n[ -f \"$HOME/.config/tarn/env.sh\" ]"));
  EXPECT_EQ(modeOf(dotfile), 0640u);
  EXPECT_EQ(modeOf(fx_.configDir() + "/env.sh"), 0644u);
}

// A FIFO never has a writer here: reading it would wait forever, and a
// device would be read until memory runs out.
TEST_F(OwnFiles, SpecialFilesAreRefusedNotWaitedOn) {
  makeDirs(fx_.configDir());
  makeDirs(fx_.stateDir());
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((fx_.stateDir() + "/ledger.jsonl").c_str(), 0600), 0);

  RunResult r = fx_.run({"config"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"floor_gb\": 60,"), std::string::npos);  // the defaults, for this run
  r = fx_.run({"config", "floor", "80"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarn: cannot read " + config() + ": is not a regular file; fix or remove it\n");
  r = fx_.run({"free", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;

  ::unlink(config().c_str());
  ASSERT_EQ(::symlink("/dev/zero", config().c_str()), 0);
  r = fx_.run({"status", "--json"});
  EXPECT_EQ(r.status, 0);
  r = fx_.run({"config", "floor", "80"});
  EXPECT_EQ(r.err, "tarn: cannot read " + config() + ": is a symbolic link; fix or remove it\n");
  struct stat st;
  ASSERT_EQ(::lstat((fx_.stateDir() + "/ledger.jsonl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Settings the user cannot be shown must not be overwritten with defaults:
// only a missing config.json is created.
TEST_F(OwnFiles, SettingsThatCannotBeReadStayAsTheyAre) {
  const std::string broken = "{\"floor_gb\": 80,\n  \"go_cache_cap_gb\": 12,,}\n";
  writeFile(config(), broken, 0600);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"config"}, {"status", "--json"}, {"config", "floor", "70"}}) {
    RunResult r = fx_.run(args);
    if (args.size() == 3) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tarn: cannot read " + config() + ": invalid JSON at line 2, column 25; fix or remove it\n");
    } else {
      EXPECT_EQ(r.status, 0) << args[0];
    }
    EXPECT_EQ(readFile(config()), broken) << args[0];
    EXPECT_EQ(modeOf(config()), 0600u);
  }
  // Keys that differ only in case: decoded in order, the last one wins.
  writeFile(config(), "{\"floor_gb\": 70, \"FLOOR_GB\": 65}");
  EXPECT_NE(fx_.run({"config"}).out.find("\"floor_gb\": 65,"), std::string::npos);
}

// A tarn killed mid-write leaves its temporary behind; the next whole-file
// write of the same target removes those whose writer is gone.
TEST_F(OwnFiles, TemporariesOfKilledWritersAreSwept) {
  const pid_t deadWriter = [] {
    pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  const std::string dead = std::to_string(deadWriter);
  const std::string alive = std::to_string(::getpid());
  for (const std::string& name : {"config.json." + dead + ".0.tmp", "config.json." + dead + ".7.tmp",
                                  "config.json." + alive + ".1.tmp", "env.sh." + dead + ".0.tmp"}) {
    writeFile(fx_.configDir() + "/" + name, "torn");
  }
  writeFile(fx_.stateDir() + "/report.json." + dead + ".3.tmp", "torn");

  ASSERT_EQ(fx_.run({"config", "floor", "70"}).status, 0);
  ASSERT_EQ(fx_.run({"status", "--json"}).status, 0);
  EXPECT_EQ(namesIn(fx_.configDir()),
            (std::set<std::string>{"config.json", "config.json." + alive + ".1.tmp", "env.sh." + dead + ".0.tmp"}));
  EXPECT_EQ(namesIn(fx_.stateDir()).count("report.json." + dead + ".3.tmp"), 0u);
}

// On a full disk an append can be cut short; the ledger then keeps only
// whole lines, so the next append starts a line of its own.
TEST_F(OwnFiles, AFullDiskLeavesNoTornLedgerLine) {
  makeDirs(fx_.stateDir());
  // Two pages: the ledger's first, with room for a short line only, and a
  // filler's.
  struct smallVolume {
    explicit smallVolume(const std::string& at) : at_(at) {
      mounted = ::mount("tarn-test", at.c_str(), "tmpfs", 0, "size=8k,mode=0700") == 0;
    }
    ~smallVolume() {
      if (mounted) ::umount2(at_.c_str(), MNT_DETACH);
    }
    std::string at_;
    bool mounted = false;
  } volume(fx_.stateDir());
  if (!volume.mounted) GTEST_SKIP() << "no small volume to fill (needs root)";
  const std::string ledger = fx_.stateDir() + "/ledger.jsonl";
  const std::string earlier = std::string(4000, 'x') + "\n";
  writeFile(ledger, earlier, 0600);
  writeFile(fx_.stateDir() + "/filler", std::string(4096, 'f'), 0600);

  RunResult r = fx_.run({"free", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(pathExists(fx_.tmp() + "/go-build7"));
  EXPECT_EQ(readFile(ledger), earlier);
}

}  // namespace
}  // namespace tarn::testing
