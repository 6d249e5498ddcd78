// `tarn free` as users meet it: the listing, the question, the freeing and
// the ledger, against a fixture home with a fake go and a fake tmutil.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/size.h"
#include "harness.h"
#include "ledger_lines.h"
#include "live_child.h"
#include "lock_meddler.h"

namespace tarn::testing {
namespace {

constexpr double kDay = 86400;

// A home whose Go build cache (~/gocache) is over a cap of 1 MB: eight
// entries of 200 kB used days ago, two used ten minutes ago, and files that
// are not cache entries at all.
struct overCapHome {
  overCapHome() {
    fx_.env["TARN_SYSTEM_TMP"] = fx_.tmp();  // not the machine's own /tmp
    fx_.fakeTool("go", "#!/bin/sh\n[ \"$1 $2\" = 'env GOCACHE' ] && echo '" + cache() + "'\nexit 0\n");
    EXPECT_EQ(fx_.run({"config", "go-cache", "0.001"}).status, 0);
    for (int i = 0; i < 8; i++) oldEntries_.push_back(entry(i, 200000, (20 - i) * kDay));
    recentEntries_ = {entry(8, 100000, 600), entry(9, 100000, 700)};
    for (const char* rel : {"README", "trim.txt", "0g/x", "A1/x", "0a/nested/x"}) {
      writeFile(cache() + "/" + rel, std::string(300000, 'n'));
      ageBy(cache() + "/" + rel, 60 * kDay);
      others_.push_back(cache() + "/" + rel);
    }
  }
  std::string cache() const { return fx_.path("gocache"); }
  std::string entry(int i, size_t size, double age) {
    char rel[32];
    std::snprintf(rel, sizeof rel, "%02x/entry%d-d", i, i);
    const std::string path = cache() + "/" + rel;
    writeFile(path, std::string(size, 'e'));
    ageBy(path, age);
    return path;
  }
  // Two local snapshots; thinning prints `thin` and exits with `status`.
  void fakeTmutil(const std::string& thin, int status) {
    fx_.fakeTool("tmutil",
                 "#!/bin/sh\necho \"$@\" >> '" + fx_.tmp() + "/tmutil-calls'\n"
                 "if [ \"$1\" = listlocalsnapshots ]; then\n"
                 "  echo 'Snapshots for disk /:'\n"
                 "  echo com.apple.TimeMachine.2025-03-01-140509.local\n"
                 "  echo com.apple.TimeMachine.2025-03-02-081500.local\n"
                 "  exit 0\nfi\n"
                 "echo '" + thin + "'\nexit " + std::to_string(status) + "\n");
  }
  // The listing part of the output: from the first item line on.
  static std::string afterHeader(const std::string& out) {
    const size_t at = out.find("\n    ✓");
    if (at != std::string::npos) return out.substr(at + 1);
    const size_t nothing = out.find("  Nothing to free");
    return nothing == std::string::npos ? out : out.substr(nothing);
  }
  FixtureHome fx_;
  std::vector<std::string> oldEntries_, recentEntries_, others_;
};

class FreeTest : public ::testing::Test, public overCapHome {
 protected:
  // A free that holds its turn from before its scan until it has its
  // answer, and a second free meanwhile, which is turned away and frees
  // nothing; then the first is answered no.
  void expectASecondFreeTurnedAwayWhileOneAsks() {
    const std::unique_ptr<LiveChild> first = startTarn(fx_, {"free"});
    std::optional<std::string> line;
    do {
      line = first->readLine(std::chrono::seconds(120));
    } while (line && line->find("✓") == std::string::npos);
    ASSERT_TRUE(line) << first->errText();

    const RunResult second = fx_.run({"free", "--yes"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "tarn: another tarn free is running\n");
    for (const std::string& e : oldEntries_) EXPECT_TRUE(pathExists(e)) << e;

    ASSERT_TRUE(first->writeLine("n"));
    EXPECT_EQ(first->wait(std::chrono::seconds(60)), 0);
  }
};

TEST_F(FreeTest, YesTrimsTheBuildCacheToItsCap) {
  const int64_t before = tarn::sizeOf(cache()).bytes;
  RunResult r = fx_.run({"free", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The plan as scanned (report.json is written before anything is freed).
  const auto report = nlohmann::json::parse(readFile(fx_.stateDir() + "/report.json"));
  ASSERT_TRUE(report["plan"].is_array()) << report.dump();
  nlohmann::json item;
  for (const auto& it : report["plan"]) {
    if (it["id"] == "go-build-cap") item = it;
  }
  ASSERT_FALSE(item.is_null()) << report.dump();
  EXPECT_EQ(item["title"], "Go build cache down to 1 MB");
  const int64_t planned = item["bytes"];

  const auto lines = ledgerLines(fx_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], "go-build-cap");
  EXPECT_EQ(lines[0]["err"], "");
  EXPECT_EQ(lines[0]["cmd"], item["cmd"]);
  EXPECT_EQ(lines[0]["bytes"].get<int64_t>(), planned);

  // Honest figures: the folder lost exactly what the plan and ledger say.
  const int64_t after = tarn::sizeOf(cache()).bytes;
  EXPECT_EQ(before - after, planned);
  int64_t entriesLeft = 0;
  for (const std::string& p : oldEntries_) {
    if (!pathExists(p)) continue;
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    entriesLeft += st.st_blocks * 512;
  }
  for (const std::string& p : recentEntries_) {
    ASSERT_TRUE(pathExists(p)) << "recently used entries stay: " << p;
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    entriesLeft += st.st_blocks * 512;
  }
  EXPECT_LE(entriesLeft, 1000000);
  EXPECT_FALSE(pathExists(oldEntries_[0]));
  EXPECT_TRUE(pathExists(oldEntries_.back())) << "only as many as the cap needs";
  for (const std::string& p : others_) EXPECT_TRUE(pathExists(p)) << "not a cache entry: " << p;

  const std::string shown = afterHeader(r.out);
  EXPECT_EQ(shown.rfind("    ✓  Go build cache down to 1 MB ", 0), 0u) << shown;
  EXPECT_NE(shown.find("\n       " + item["cmd"].get<std::string>() + "\n\n  → Go build cache down to 1 MB\n\n  "),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(" free, up from "), std::string::npos);
  EXPECT_TRUE(shown.ends_with(". APFS can take a minute to show all of it.\n\n")) << shown;
  EXPECT_EQ(shown.find("[y/N]"), std::string::npos);
}

TEST_F(FreeTest, OnlyYesOrYReallyFrees) {
  const struct {
    const char* input;
    bool frees;
  } cases[] = {
      {"y\n", true},        {"Y\n", true},      {"yes\n", true},   {"  YES \t\n", true}, {"yes", true},
      {"\tYes\r\n", true},  {"yep\n", false},   {"n\n", false},    {"\n", false},        {"", false},
      {"no\nyes\n", false}, {"y e s\n", false},
  };
  for (const auto& c : cases) {
    overCapHome fixture;  // a fresh home each time: a yes changes it
    RunResult r = fixture.fx_.run({"free"}, c.input);
    ASSERT_EQ(r.status, 0) << c.input << r.err;
    const std::string shown = afterHeader(r.out);
    const size_t ask = shown.find("\n\n  Free ");
    ASSERT_NE(ask, std::string::npos) << shown;
    const std::string question = shown.substr(ask + 2);
    EXPECT_EQ(question.rfind("  Free ", 0), 0u);
    if (c.frees) {
      EXPECT_NE(question.find(" MB? [y/N]   → Go build cache down to 1 MB\n"), std::string::npos)
          << c.input << question;
      EXPECT_EQ(ledgerLines(fixture.fx_).size(), 1u) << c.input;
      EXPECT_FALSE(pathExists(fixture.oldEntries_[0])) << c.input;
    } else {
      EXPECT_EQ(question.substr(question.find("[y/N] ")), "[y/N]   Nothing was changed.\n\n") << c.input;
      EXPECT_TRUE(ledgerLines(fixture.fx_).empty()) << c.input;
      EXPECT_TRUE(pathExists(fixture.oldEntries_[0])) << c.input;
    }
  }
}

TEST_F(FreeTest, YesFlagsSkipTheQuestionAndDryRunChangesNothing) {
  for (const char* flag : {"-y", "--y", "--yes"}) {
    overCapHome fixture;
    RunResult r = fixture.fx_.run({"free", flag}, "n\n");
    EXPECT_EQ(r.out.find("[y/N]"), std::string::npos) << flag;
    EXPECT_EQ(ledgerLines(fixture.fx_).size(), 1u) << flag;
  }
  // A switch given a value is refused, whatever the value says: --yes=false
  // must not free without asking, nor --yes=1 guess what was meant.
  for (const char* flag : {"--yes=1", "--yes=false", "-y=no"}) {
    overCapHome fixture;
    RunResult r = fixture.fx_.run({"free", flag}, "y\n");
    EXPECT_EQ(r.status, 2) << flag;
    EXPECT_EQ(r.out, "") << flag;
    EXPECT_TRUE(ledgerLines(fixture.fx_).empty()) << flag;
  }
  RunResult r = fx_.run({"free", "--dry-run", "--yes"});
  ASSERT_EQ(r.status, 0);
  const std::string shown = afterHeader(r.out);
  EXPECT_NE(shown.find("\n\n  Would free "), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with(" MB. Nothing was changed.\n\n")) << shown;
  EXPECT_TRUE(ledgerLines(fx_).empty());
  EXPECT_TRUE(pathExists(oldEntries_[0]));
}

TEST_F(FreeTest, OnlyWithoutIdsIsAUsageErrorAfterTheScan) {
  for (std::vector<std::string> args : {std::vector<std::string>{"free", "--only"},
                                        std::vector<std::string>{"free", "--only", "--yes"},
                                        std::vector<std::string>{"free", "--only="}}) {
    std::remove((fx_.stateDir() + "/report.json").c_str());
    RunResult r = fx_.run(args, "yes\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarn: --only needs step ids, like --only share-identical (see tarn plan --json)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(pathExists(fx_.stateDir() + "/report.json"));
  }
  EXPECT_TRUE(ledgerLines(fx_).empty());
  EXPECT_TRUE(pathExists(oldEntries_[0]));
}

TEST_F(FreeTest, OnlyNamesItemsWhateverTheirAutoAndTheFloor) {
  fakeTmutil("thinned", 0);
  // Not automatic: only named does it run, and --floor does not matter then.
  RunResult r = fx_.run({"free", "--only", " snapshots ,nothing-by-this-name", "--floor"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(afterHeader(r.out).rfind("    ✓  2 Time Machine local snapshots ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n       tmutil thinlocalsnapshots / (may ask for your password)\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Free 0? [y/N]   → 2 Time Machine local snapshots\n"), std::string::npos) << r.out;
  EXPECT_NE(readFile(fx_.tmp() + "/tmutil-calls").find("thinlocalsnapshots / 999999999999 4\n"), std::string::npos);
  auto lines = ledgerLines(fx_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], "snapshots");
  EXPECT_TRUE(pathExists(oldEntries_[0])) << "the automatic item was not named";

  for (const char* ids : {"bogus", ",", "go-build-cap-not"}) {
    r = fx_.run({"free", "--only=" + std::string(ids), "--yes"});
    EXPECT_EQ(afterHeader(r.out), "  Nothing to free without asking you. See tarn plan.\n\n") << ids;
  }
  EXPECT_EQ(ledgerLines(fx_).size(), 1u);
}

TEST_F(FreeTest, FailuresAreReportedAndFreeingGoesOn) {
  fakeTmutil("Operation not permitted", 1);
  RunResult r = fx_.run({"free", "--only", "go-build-cap,snapshots", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string shown = afterHeader(r.out);
  EXPECT_NE(shown.find("  → Go build cache down to 1 MB\n  → 2 Time Machine local snapshots\n\n"
                       "  ! 2 Time Machine local snapshots: tmutil needs an admin here: run sudo tmutil "
                       "thinlocalsnapshots / 999999999999 4 (Operation not permitted)\n  "),
            std::string::npos)
      << shown;
  const auto lines = ledgerLines(fx_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["err"], "");
  EXPECT_EQ(lines[1]["err"],
            "tmutil needs an admin here: run sudo tmutil thinlocalsnapshots / 999999999999 4 (Operation not "
            "permitted)");
  EXPECT_FALSE(pathExists(oldEntries_[0]));
}

TEST_F(FreeTest, FloorTakesRebuildItemsOnlyWhileBelowIt) {
  ASSERT_EQ(fx_.run({"config", "floor", "0.000001"}).status, 0);  // well above the floor
  RunResult r = fx_.run({"free", "--floor", "--yes"});
  EXPECT_EQ(afterHeader(r.out), "  Nothing to free without asking you. See tarn plan.\n\n");
  EXPECT_TRUE(ledgerLines(fx_).empty());

  ASSERT_EQ(fx_.run({"config", "floor", "1000000"}).status, 0);  // a petabyte: far below it
  r = fx_.run({"free", "--floor", "--yes"});
  EXPECT_EQ(afterHeader(r.out).rfind("    ✓  Go build cache down to 1 MB ", 0), 0u) << r.out;
  EXPECT_EQ(ledgerLines(fx_).size(), 1u);
}

// Two frees at once would both claim the same bytes in their ledgers: while
// one holds free.lock, another refuses at once, before scanning.
TEST_F(FreeTest, ASecondFreeWaitsForNothingAndFreesNothing) {
  makeDirs(fx_.stateDir());
  const int held = ::open((fx_.stateDir() + "/free.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ::unlink((fx_.stateDir() + "/report.json").c_str());

  RunResult r = fx_.run({"free", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarn: another tarn free is running\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(pathExists(fx_.stateDir() + "/report.json"));
  EXPECT_TRUE(pathExists(oldEntries_[0]));
  // Listing changes nothing, so it needs no turn.
  EXPECT_EQ(fx_.run({"free", "--dry-run"}).status, 0);

  ::close(held);
  EXPECT_EQ(fx_.run({"free", "--yes"}).status, 0);
  EXPECT_FALSE(pathExists(oldEntries_[0]));
  EXPECT_EQ(ledgerLines(fx_).size(), 1u);
}

// free.lock unusable (something else in its place): two frees at once
// still take turns, through the state folder's lock, and the second one
// refuses as it would with the lock file held.
TEST_F(FreeTest, TwoFreesTakeTurnsWithTheLockFileUnusable) {
  const std::string lock = fx_.stateDir() + "/free.lock";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a folder", [&] { makeDirs(lock); }},
      {"a link", [&] { ASSERT_EQ(::symlink((fx_.tmp() + "/elsewhere").c_str(), lock.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fx_.stateDir());
    makeDirs(fx_.stateDir());
    c.plant();

    expectASecondFreeTurnedAwayWhileOneAsks();
    struct stat st;
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
  }
  EXPECT_FALSE(pathExists(fx_.tmp() + "/elsewhere"));
}

// free.lock removed, or replaced by a new file, every few milliseconds by
// another process of the user while one free holds it at its question: a
// second free is still turned away, and frees nothing.
TEST_F(FreeTest, ASecondFreeIsTurnedAwayWhileTheLockFileIsRemovedOrReplaced) {
  for (const meddling how : {meddling::remove, meddling::replace}) {
    SCOPED_TRACE(nameOf(how));
    std::filesystem::remove_all(fx_.stateDir());
    makeDirs(fx_.stateDir());
    const LockFileMeddler meddler(fx_.stateDir() + "/free.lock", how);

    expectASecondFreeTurnedAwayWhileOneAsks();
    EXPECT_GT(meddler.times(), 0);
  }
}

// No lock at all, not even the state folder's (it is a link): the free
// command says so and frees nothing.
TEST_F(FreeTest, NoLockAtAllFreesNothing) {
  const std::string elsewhere = fx_.tmp() + "/elsewhere";
  makeDirs(elsewhere);
  std::filesystem::remove_all(fx_.stateDir());
  makeDirs(fx_.home() + "/.local/state");
  ASSERT_EQ(::symlink(elsewhere.c_str(), fx_.stateDir().c_str()), 0);
  const RunResult r = fx_.run({"free", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarn: cannot take free.lock, so nothing is freed: " + fx_.stateDir() + ": is a symbolic link\n");
  EXPECT_EQ(r.out, "");
  for (const std::string& e : oldEntries_) EXPECT_TRUE(pathExists(e)) << e;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace tarn::testing
