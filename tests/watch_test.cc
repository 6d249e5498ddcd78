// `tarn watch` as launchd, the app and the hook run it: intervals, rounds,
// the locks that keep rounds apart, reservations and notifications.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/term.h"
#include "base/timestamp.h"
#include "harness.h"
#include "ledger_lines.h"
#include "watch_fixture.h"

namespace tarn::testing {
namespace {

// GB is decimal, 10^9 bytes, so a floor set as "1" comes back in the ledger as exactly GB, and 10
// * GB matches the 10000000000 bytes of the test reservation.
constexpr int64_t GB = 1000000000;
// Every rejected interval must print exactly this text, newline included, because the tests
// compare the whole of stderr.
const char* const kBadInterval = "tarn: --every takes a duration of 30s or more, like 5m\n";
// A stamp like "YYYY-MM-DD HH:MM:SS " is 20 characters long, and logMessage counts on that fixed
// width when it cuts the stamp off.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";

class WatchTest : public ::testing::Test, public watchHome {
 protected:
  // The one log line of a round, without its time stamp.
  static std::string logMessage(const RunResult& r) {
    // Fails the test unless stderr is exactly one stamped line; a second line or a missing stamp
    // is caught here, even though the slice below still runs.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(kStamp + "[^\n]+\n"))) << r.err;
    // Drops the 20-character stamp and the final newline: 20 stamp characters plus "nothing to
    // do\n" make 34, and substr(20, 13) gives "nothing to do"; input of 20 characters or fewer
    // yields "" so substr can't throw.
    return r.err.size() > 20 ? r.err.substr(20, r.err.size() - 21) : "";
  }
};

// Each bad spelling must exit with status 2 before any round starts.
TEST_F(WatchTest, BadIntervalsStopBeforeAnyRound) {
  // Covers a value below 30s, a bare number without a unit, text, --once beside a bad value, an
  // hour count too large to hold, --every with nothing after it, and the = form with zero.
  const std::vector<std::vector<std::string>> cases = {
      {"watch", "--every", "29s"},          {"watch", "--every", "300"},
      {"watch", "--every", "abc"},          {"watch", "--every", "29s", "--once"},
      {"watch", "--every", "99999999999h"}, {"watch", "29s", "--every"},
      {"watch", "--every=0"},
  };
  for (const auto& args : cases) {
    RunResult r = fx.run(args);
    EXPECT_EQ(r.status, 2) << args[2];
    EXPECT_EQ(r.err, kBadInterval);
    EXPECT_EQ(r.out, "");
    // With no watch.json, no round ever recorded anything.
    EXPECT_FALSE(pathExists(state("watch.json")));
  }
}

TEST_F(WatchTest, OnceRunsOneRoundWhereverTheIntervalStands) {
  setFloor("1");
  // Two spellings with --once; logMessage insists on a single log line, which means a single round
  // whatever the interval says.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"watch", "--once", "--every", "30s"},
                                               std::vector<std::string>{"watch", "10m", "--every", "--once"}}) {
    RunResult r = fx.run(args);
    EXPECT_EQ(r.status, 0) << args[1];
    logMessage(r);
    EXPECT_EQ(r.out, "");
  }
}

// The fixture's own temp folder is empty, so the first round's sweep logs 0 steps and frees about
// 0.
TEST_F(WatchTest, FirstRoundScansSweepsAndRecordsThenNothingToDo) {
  setFloor("1");
  RunResult first = fx.run({"watch", "--once"});
  ASSERT_EQ(first.status, 0);
  EXPECT_TRUE(std::regex_match(
      logMessage(first),
      std::regex(R"(leftover sweep: [0-9.]+ GB free before, [0-9.]+ GB after, freed about 0 in 0 steps, floor 1 GB)")))
      << first.err;

  const auto lines = ledgerLines(fx);
  ASSERT_FALSE(lines.empty());
  const nlohmann::json& entry = lines.back();
  // nlohmann::json keeps object keys in a std::map by default, so items() walks them
  // alphabetically; the list below checks the exact key set, not the order tarn wrote.
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "estimated", "event", "failed", "floor", "free_after",
                                            "free_before", "mode", "reserved", "steps"}));
  EXPECT_EQ(entry["event"], "watch");
  EXPECT_EQ(entry["mode"], "leftover sweep");
  EXPECT_EQ(entry["floor"], GB);
  EXPECT_EQ(entry["reserved"], 0);
  EXPECT_EQ(entry["steps"], 0);
  // This holds only if the fixture's volume has more than 1 GB free.
  EXPECT_GT(entry["free_before"].get<int64_t>(), GB);
  EXPECT_TRUE(std::regex_match(entry["at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  const auto watch = nlohmann::json::parse(readFile(state("watch.json")));
  ASSERT_EQ(watch.size(), 2u);
  // No notice went out in this round, so last_notify keeps the zero time.
  EXPECT_EQ(watch["last_notify"], "0001-01-01T00:00:00Z");
  const auto lastScan = timestamp::parse(watch["last_scan"].get<std::string>());
  ASSERT_TRUE(lastScan.has_value());
  // A five-minute window gives a slow machine room between the write and this check.
  EXPECT_LT(timestamp::now().since(*lastScan), std::chrono::minutes(5));
  struct stat st;
  ASSERT_EQ(::stat(state("watch.json").c_str(), &st), 0);
  // The watch state must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string report = readFile(state("report.json"));
  const std::string watchText = readFile(state("watch.json"));
  // A second round run right away logs "nothing to do" and must leave report.json, watch.json and
  // the ledger byte for byte as they were.
  RunResult second = fx.run({"watch", "--once"});
  EXPECT_TRUE(std::regex_match(logMessage(second), std::regex(R"([0-9.]+ GB free, floor 1 GB: nothing to do)")))
      << second.err;
  EXPECT_EQ(readFile(state("report.json")), report);
  EXPECT_EQ(readFile(state("watch.json")), watchText);
  EXPECT_EQ(ledgerLines(fx).size(), lines.size());
}

TEST_F(WatchTest, HeldLocksSkipTheRoundAndWriteNothing) {
  setFloor("1");
  const struct {
    const char* lock;
    const char* line;
  } cases[] = {
      {"watch.lock", "another watch round is running, skipped"},
      {"free.lock", "another tarn free is running, skipped"},
  };
  for (const auto& c : cases) {
    // held lives for one iteration only; its destructor closes the descriptor and drops the flock,
    // so the free.lock case doesn't also find watch.lock taken.
    heldFlock held(state(c.lock));
    RunResult r = fx.run({"watch", "--once"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(logMessage(r), c.line);
    // Even a first round writes nothing when skipped, so a skip leaves no partial state behind.
    EXPECT_FALSE(pathExists(state("watch.json")));
    EXPECT_FALSE(pathExists(state("report.json")));
    EXPECT_FALSE(pathExists(state("ledger.jsonl")));
  }
}

// No lock at all (the state folder is a link): the round is skipped, and
// the log says why.
TEST_F(WatchTest, NoLockAtAllSkipsTheRound) {
  setFloor("1");
  const std::string elsewhere = fx.tmp() + "/elsewhere";
  makeDirs(elsewhere);
  // The state folder is swapped for a link to elsewhere; the parent is made first so symlink has a
  // folder to land in.
  std::filesystem::remove_all(fx.stateDir());
  makeDirs(fx.home() + "/.local/state");
  ASSERT_EQ(::symlink(elsewhere.c_str(), fx.stateDir().c_str()), 0);
  RunResult r = fx.run({"watch", "--once"});
  EXPECT_EQ(r.status, 0);
  // The message names the link path, not its target.
  EXPECT_EQ(logMessage(r), "cannot take watch.lock: " + fx.stateDir() + ": is a symbolic link, skipped");
  // An empty target proves nothing was created through the link, not even the lock file.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A live 10 GB reservation with the floor 5 GB under free space: the round
// is under floor plus reservations, frees what it can, and tells the user
// once an hour.
TEST_F(WatchTest, ReservationsRaiseTheTargetAndTheNoticeComesHourly) {
  // Each pass builds a fresh watchHome, so last_notify from the notifying pass can't quiet the
  // other one.
  for (const bool notifying : {true, false}) {
    SCOPED_TRACE(notifying ? "notifying" : "TARN_NO_NOTIFY");
    watchHome w;
    // An empty value counts as unset here, so the first pass does notify.
    w.fx.env["TARN_NO_NOTIFY"] = notifying ? "" : "1";
    const std::string calls = w.fx.tmp() + "/notify-calls";
    // The fake notify-send appends its arguments as one line per call, so the line count equals
    // the number of notices sent.
    w.fx.fakeTool("notify-send", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls + "'\n");
    // The floor sits 5 GB under free space; adding the 10 GB reservation puts the target 5 GB
    // above free space, e.g. 50 GB free gives a floor of 45 and a target of 55, so the round is
    // over the floor.
    const std::string floorText = fmtGBTrim(w.setFloorUnderFree(5 * GB));
    const timestamp now = timestamp::now();
    // The reservation runs from now to 30 minutes ahead, so it is live during the round.
    writeFile(w.state("reservations.json"),
              "[{\"id\":\"r-test\",\"bytes\":10000000000,\"why\":\"a big build\",\"at\":\"" + now.format() +
                  "\",\"expires\":\"" + now.add(std::chrono::minutes(30)).format() + "\"}]\n",
              0600);

    RunResult r = w.fx.run({"watch", "--once"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(logMessage(r), std::regex("over the floor: .*, floor " + floorText +
                                                           ", plus 10\\.0 GB reserved by agents")))
        << r.err;
    EXPECT_EQ(ledgerLines(w.fx).back()["reserved"], 10 * GB);
    const auto watch = nlohmann::json::parse(readFile(w.state("watch.json")));
    // last_notify is stamped even under TARN_NO_NOTIFY.
    EXPECT_NE(watch["last_notify"], "0001-01-01T00:00:00Z");

    if (!notifying) {
      // With notices off, the tool never ran, so its call file never appeared.
      EXPECT_FALSE(pathExists(calls));
      continue;
    }
    const std::vector<std::string> first = linesOf(readFile(calls));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::regex_match(first[0], std::regex("Tarn [0-9.]+ GB free, over your " + floorText +
                                                      " floor\\. Tarn Room freed what it safely could\\. The rest "
                                                      "needs you: run tarn plan\\.")))
        << first[0];
    // Within the hour the next round, still under, stays quiet.
    RunResult again = w.fx.run({"watch", "--once"});
    // The second round is still over the floor, yet within the hour it adds no call line.
    EXPECT_NE(again.err.find("over the floor: "), std::string::npos) << again.err;
    EXPECT_EQ(linesOf(readFile(calls)).size(), 1u);
  }
}

// A notification daemon that hangs: the notifier is killed after ten
// seconds, so the round ends and releases watch.lock for the next one.
TEST_F(WatchTest, AHangingNotifierDoesNotHoldTheRound) {
  fx.env["TARN_NO_NOTIFY"] = "";
  const std::string pidFile = fx.tmp() + "/notify-pid";
  // The script writes its pid to a temp file and renames it, so a reader never sees a partial pid;
  // exec keeps that pid for the sleep.
  fx.fakeTool("notify-send", "#!/bin/sh\necho $$ > '" + pidFile + ".tmp'\nmv '" + pidFile + ".tmp' '" + pidFile +
                                 "'\nexec sleep 600\n");
  // A floor of a million GB is above any disk's free space, so the round is over the floor and
  // calls the notifier.
  setFloor("1000000");
  const auto started = std::chrono::steady_clock::now();
  RunResult r = fx.run({"watch", "--once"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 0);
  // Far less than the notifier's sleep, with room for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_NE(r.err.find("over the floor: "), std::string::npos) << r.err;

  // The notifier's whole group went with it: its sleep is gone (or a zombie
  // waiting for init).
  const std::string pid = linesOf(readFile(pidFile)).at(0);
  // The state field follows the last ')' and a space in /proc/<pid>/stat; rfind copes with a
  // command name that itself holds ')'. An empty read means the process is gone entirely.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z") << text;

  RunResult next = fx.run({"watch", "--once"});
  // The next round not being skipped shows that watch.lock was released.
  EXPECT_EQ(next.err.find("skipped"), std::string::npos) << next.err;
}

}  // namespace
}  // namespace tarn::testing
