/*
 * Tests for the freeing routine, its pickers and the ledger it writes. Plans are built from
 * autoItem, and pickers are either called by hand or handed to Freeing. The tests check each
 * picker answer and the need left after it, the order of asking, starting and running, the encoded
 * Results, and the ledger lines with their key order, escaping, time format and file mode.
 * FreeingTest points the run's state at a fresh temp folder, so each test begins with no ledger
 * file.
 */
#include "core/freeing.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "runtime/run_context_testing.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::readFile;

// Decimal gigabytes, so 3 * GB appears as 3000000000 in the expected JSON.
constexpr int64_t GB = 1000000000;

// An automatic item whose action returns an empty error, with its title derived from the id so
// expected JSON can spell it out; tests then change action, Auto or Skip to shape each case.
Item autoItem(std::string id, std::string_view kind, int64_t bytes) {
  Item it;
  it.ID = std::move(id);
  it.Title = "Title of " + it.ID;
  it.Kind = std::string(kind);
  it.Bytes = bytes;
  it.Auto = true;
  it.action = [] { return error(); };
  return it;
}

// For text ending in a newline, as ledger output does, "a\nb\n" gives {"a", "b"} with no empty
// last piece, because `at` lands exactly on text.size().
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class FreeingTest : public ::testing::Test {
 protected:
  std::string ledgerPath() const { return dir_.path() + "/tarn/ledger.jsonl"; }
  std::vector<std::string> ledgerLines() const {
    // An absent file gives no lines, so a test can count lines before the first attempt has
    // written anything.
    return testing::pathExists(ledgerPath()) ? lines(readFile(ledgerPath())) : std::vector<std::string>{};
  }
  testing::TempDir dir_;
  // Held for the test's lifetime and built on the temp folder, which is what puts the ledger at
  // ledgerPath().
  testing::scopedRunContext run_{testing::stateEnvironment(dir_.path(), dir_.path())};
};

// Need 10 GB: leftover a (2) leaves 8, rebuild b (5) leaves 3, rebuild c (4) covers the rest and
// is still taken, leaving -1. Rebuild d is refused, while redownload e is taken and subtracted,
// leaving -2.
TEST(FloorPicker, TakesRebuildItemsUntilTheNeedIsCovered) {
  floorPicker pick = floorPick(10 * GB);
  const struct {
    Item item;
    bool taken;
    int64_t needAfter;
  } cases[] = {
      {autoItem("a", kinds::leftover, 2 * GB), true, 8 * GB},
      {autoItem("b", kinds::rebuild, 5 * GB), true, 3 * GB},
      {autoItem("c", kinds::rebuild, 4 * GB), true, -1 * GB},
      {autoItem("d", kinds::rebuild, 1 * GB), false, -1 * GB},
      // The cheap kinds are taken whatever is left of the need.
      {autoItem("e", kinds::redownload, 1 * GB), true, -2 * GB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick(c.item), c.taken) << c.item.ID;
    EXPECT_EQ(pick.need(), c.needAfter) << c.item.ID;
  }
}

// A fresh picker for each call, so no earlier answer bends the result. With zero or negative need
// only share, leftover and redownload pass, and a manual item fails even against a 100 GB need.
TEST(FloorPicker, WithoutNeedTakesOnlyCheapAutomaticKinds) {
  for (int64_t need : {int64_t{0}, int64_t{-5 * GB}}) {
    for (std::string_view kind : {kinds::share, kinds::leftover, kinds::redownload, kinds::rebuild, kinds::yours,
                                  std::string_view("mystery")}) {
      const bool cheap = kind == kinds::share || kind == kinds::leftover || kind == kinds::redownload;
      Item it = autoItem("x", kind, GB);
      EXPECT_EQ(floorPick(need)(it), cheap) << kind << " need " << need;
      it.Auto = false;
      EXPECT_FALSE(floorPick(need)(it)) << kind;
      EXPECT_FALSE(floorPick(100 * GB)(it)) << "a manual item is never taken: " << kind;
    }
  }
}

TEST(FloorPicker, TwoPassesWithTheSameNeedAgree) {
  const std::vector<Item> plan = {
      autoItem("s", kinds::share, GB),       autoItem("r1", kinds::rebuild, 3 * GB),
      autoItem("r2", kinds::rebuild, 2 * GB), autoItem("r3", kinds::rebuild, GB),
      autoItem("y", kinds::yours, GB),
  };
  // With 4 GB: s takes 1, leaving 3; r1 takes 3, leaving 0; r2, r3 and y (yours) are refused. Both
  // pickers follow the same trace.
  floorPicker first = floorPick(4 * GB), second = floorPick(4 * GB);
  std::vector<bool> a, b;
  for (const Item& it : plan) a.push_back(first(it));
  for (const Item& it : plan) b.push_back(second(it));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (std::vector<bool>{true, true, false, false, false}));
}

// Of five items, shown has no action and skipped is flagged, so neither is asked. Good succeeds,
// bad fails with its error kept, and declined is refused, so it is neither started nor written to
// the ledger.
TEST_F(FreeingTest, AsksOncePerRunnableItemAndLedgersEachAttempt) {
  std::vector<std::string> events;
  Report r;
  Item shown = autoItem("shown-only", kinds::share, GB);
  shown.action = nullptr;
  Item skipped = autoItem("skipped", kinds::leftover, GB);
  skipped.Skip = true;
  skipped.action = [&] {
    events.push_back("ran skipped");
    return error();
  };
  Item good = autoItem("good", kinds::redownload, 3 * GB);
  good.Cmd = "rm <old> & co";
  good.action = [&] {
    events.push_back("ran good");
    return error();
  };
  Item bad = autoItem("bad", kinds::rebuild, 2 * GB);
  bad.action = [&] {
    events.push_back("ran bad");
    return error("exit status 3");
  };
  Item declined = autoItem("declined", kinds::yours, GB);
  r.Plan = {shown, skipped, good, bad, declined};

  const std::vector<Result> results = Freeing(
      r,
      [&](const Item& it) {
        // Each earlier attempt has its line before the next item is asked.
        events.push_back("ask " + it.ID + " after " + std::to_string(ledgerLines().size()) + " lines");
        return it.ID != "declined";
      },
      [&](const Item& it) { events.push_back("start " + it.ID); });

  EXPECT_EQ(events, (std::vector<std::string>{"ask good after 0 lines", "start good", "ran good",
                                              "ask bad after 1 lines", "start bad", "ran bad",
                                              "ask declined after 2 lines"}));
  // A Result leaves out "err" when the action succeeded, as results[0] shows.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(encodeLine(results[0]), "{\"id\":\"good\",\"title\":\"Title of good\",\"bytes\":3000000000}\n");
  EXPECT_EQ(encodeLine(results[1]),
            "{\"id\":\"bad\",\"title\":\"Title of bad\",\"bytes\":2000000000,\"err\":\"exit status 3\"}\n");

  const std::vector<std::string> got = ledgerLines();
  ASSERT_EQ(got.size(), 2u);
  for (const std::string& line : got) {
    // Compact, keys in byte order, the time in whole seconds.
    const size_t at = line.find("\"at\":\"");
    ASSERT_EQ(at, 1u) << line;
    // 7 is 1 for the brace plus the 6 characters of "at":", the first character of the time value.
    auto t = timestamp::parse(line.substr(7, line.find('"', 7) - 7));
    ASSERT_TRUE(t.has_value()) << line;
    EXPECT_EQ(t->nanos(), 0);
  }
  const size_t afterAt = got[0].find(",\"bytes\"");
  EXPECT_EQ(got[0].substr(afterAt),
            ",\"bytes\":3000000000,\"cmd\":\"rm \\u003cold\\u003e \\u0026 co\",\"err\":\"\",\"id\":\"good\","
            "\"title\":\"Title of good\"}");
  EXPECT_EQ(got[1].substr(got[1].find(",\"bytes\"")),
            ",\"bytes\":2000000000,\"cmd\":\"\",\"err\":\"exit status 3\",\"id\":\"bad\",\"title\":\"Title of bad\"}");
  platform::fileStat st;
  ASSERT_EQ(testing::statPath(ledgerPath().c_str(), &st), 0);
  // The ledger file is readable by its owner only.
  EXPECT_EQ(st.mode & 0777, 0600u);
}

// With nothing runnable, the picker is never called, no result comes back and no ledger file is
// created.
TEST_F(FreeingTest, SkippedAndShownItemsNeverReachAPickerByIds) {
  Report r;
  Item shown = autoItem("shown", kinds::share, GB);
  shown.action = nullptr;
  Item skipped = autoItem("skipped", kinds::share, GB);
  skipped.Skip = true;
  r.Plan = {shown, skipped};
  int asked = 0;
  const auto results = Freeing(
      r,
      [&](const Item&) {
        asked++;
        return true;
      },
      nullptr);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(testing::pathExists(ledgerPath()));
}

TEST(FreeChoice, IdsWinOverFloorAndEveryPassAgrees) {
  Report r;
  Item manual = autoItem("snapshots", kinds::yours, 3 * GB);
  manual.Auto = false;
  Item skipped = autoItem("skipped", kinds::leftover, GB);
  skipped.Skip = true;
  Item shown = autoItem("shown", kinds::share, GB);
  shown.action = nullptr;
  r.Plan = {autoItem("share", kinds::share, GB), shown, skipped, autoItem("big", kinds::rebuild, 5 * GB),
            autoItem("small", kinds::rebuild, GB), manual};
  auto ids = [](const std::vector<const Item*>& items) {
    std::string out;
    for (const Item* it : items) out += it->ID + " ";
    return out;
  };
  const struct {
    const char* name;
    freeChoice choice;
    std::string want;
  } cases[] = {
      {"automatic", freeChoice({}, false, 0), "share big small "},
      {"floor without need", freeChoice({}, true, 0), "share "},
      {"floor with need", freeChoice({}, true, 4 * GB), "share big "},
      {"ids, any kind", freeChoice({"snapshots", "share", "skipped", "shown", "nope"}, true, 0), "share snapshots "},
      {"an empty id", freeChoice(idList(""), false, 0), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(pickItems(r, c.choice.make())), c.want) << c.name;
    // A second picker from the same choice must give the same list.
    EXPECT_EQ(ids(pickItems(r, c.choice.make())), c.want) << c.name << ", second pass";
  }
  // The pieces " a", " b ", "" and "a" trim to a, b, "" and a; the set keeps each once.
  EXPECT_EQ(idList(" a, b ,,a"), (idSet{"", "a", "b"}));
}

TEST_F(FreeingTest, AutoPickTakesAutomaticItemsWithoutACallback) {
  Report r;
  Item manual = autoItem("manual", kinds::share, GB);
  manual.Auto = false;
  // The zero-byte item still runs, and the empty start callback is simply not called.
  r.Plan = {autoItem("one", kinds::rebuild, GB), manual, autoItem("two", kinds::yours, 0)};
  const auto results = Freeing(r, autoPick, nullptr);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].ID, "one");
  EXPECT_EQ(results[1].ID, "two");
  EXPECT_EQ(ledgerLines().size(), 2u);
}

TEST_F(FreeingTest, LedgerTimeCarriesTheLocalOffset) {
  const char* saved = std::getenv("TZ");
  const std::string savedTZ = saved ? saved : "";
  // POSIX TZ names the offset west of UTC, so "XXX-1" is an hour east and prints +01:00, and
  // "XXX+5:30" prints -05:30.
  const std::pair<const char*, const char*> zones[] = {{"UTC", "Z\""}, {"XXX-1", "+01:00\""}, {"XXX+5:30", "-05:30\""}};
  for (const auto& [zone, ending] : zones) {
    setenv("TZ", zone, 1);
    tzset();
    ledger({{"at", timestamp::now().formatSeconds()}});
  }
  // TZ is restored before any assertion can end the test, so later tests keep the machine's zone.
  if (saved) {
    setenv("TZ", savedTZ.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const auto got = ledgerLines();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); i++) {
    const std::string ending = zones[i].second;
    ASSERT_GE(got[i].size(), ending.size() + 1);
    // Each line ends with the offset, its closing quote, then the brace.
    EXPECT_EQ(got[i].substr(got[i].size() - ending.size() - 1), ending + "}") << got[i];
  }
}

TEST_F(FreeingTest, LedgerAppendsCompactSortedLines) {
  // A line already in the file must survive, and the mode checked below is 0600 although the file
  // was made 0644.
  testing::writeFile(ledgerPath(), "{\"kept\":1}\n", 0644);
  ledger({{"zeta", "z"}, {"bytes", int64_t{42}}, {"paths", std::vector<std::string>{"/a", "/b<c>"}}, {"Alpha", "A"}});
  EXPECT_EQ(readFile(ledgerPath()),
            "{\"kept\":1}\n{\"Alpha\":\"A\",\"bytes\":42,\"paths\":[\"/a\",\"/b\\u003cc\\u003e\"],\"zeta\":\"z\"}\n");
  platform::fileStat st;
  ASSERT_EQ(testing::statPath(ledgerPath().c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0777, 0600u);
}

TEST(Ledger, UnwritableStateFolderIsSilent) {
  testing::TempDir dir;
  testing::writeFile(dir / "blocker", "");
  // The state folder given is a plain file, so the ledger has nowhere to write.
  testing::scopedRunContext run(testing::stateEnvironment(dir.path(), dir / "blocker"));
  ledger({{"id", "x"}});  // nothing to check but that it returns
  Report r;
  r.Plan = {autoItem("x", kinds::share, 1)};
  // A ledger that cannot write does not keep the attempt from being returned.
  EXPECT_EQ(Freeing(r, autoPick, nullptr).size(), 1u);
}

}  // namespace
}  // namespace tarn
