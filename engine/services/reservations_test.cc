/*
 * Tests the reservation helpers on fixed values, then the file operations in a temporary home
 * whose state and config folders are set through the environment. The plain tests cover the fit
 * boundary, saturating sums, the answer texts, ids, truncation and the live cutoff. The fixture
 * tests write reservations.json directly, call reserve, release and loadReservations, and check
 * both the results and what is left on disk. They include paths that are not regular files and a
 * folder the user cannot write.
 */
#include "services/reservations.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "runtime/state.h"
#include "runtime/run_context_testing.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;

// Drives the overflow cases: sums and differences near it must saturate.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Reservations, FitBoundary) {
  struct {
    int64_t bytes, free, floor, others;
    bool fits;
  } cases[] = {
      {10, 100, 60, 30, true},    // exactly the room
      {11, 100, 60, 30, false},   // one byte more
      {0, 100, 100, 0, true},
      {1, 50, 60, 0, false},      // already under the floor
      // Reserved sums near the limit must not wrap into room.
      {1, 0, 60'000'000'000, kMax, false},
      {1, kMax, 0, -kMax, true},
  };
  // Each row gives bytes, free, floor and others; without saturation the fifth row would wrap into
  // a large positive room, and the last would overflow free minus others.
  for (const auto& c : cases) {
    EXPECT_EQ(fitsBeforeFloor(c.bytes, c.free, c.floor, c.others), c.fits)
        << c.bytes << " in " << c.free << " - " << c.floor << " - " << c.others;
  }
}

TEST(Reservations, SumsSaturate) {
  std::vector<reservation> list(3);
  list[0].Bytes = kMax;
  list[1].Bytes = kMax;
  list[2].Bytes = 5;
  // kMax + kMax saturates at kMax and the extra 5 cannot push it over; an empty list sums to 0.
  EXPECT_EQ(reservedBytes(list), kMax);
  EXPECT_EQ(reservedBytes({}), 0);
}

TEST(Reservations, AnswerTexts) {
  // A fixed instant makes the id in the expected texts reproducible.
  const timestamp at = timestamp::fromUnixUTC(1'700'000'000, 123'456'789);
  const reservation made = newReservation(0.5, "", at);
  int hintReads = 0;
  // freeable(b) returns a callback that counts its calls, so the test sees when reserveAnswer asks
  // for the report.
  const auto freeable = [&](int64_t bytes) {
    return [&hintReads, bytes] {
      hintReads++;
      return bytes;
    };
  };
  // 123.5 GB free minus a 60.5 GB floor leaves far more than 500 MB, so this fits and the callback
  // is not called.
  EXPECT_EQ(reserveAnswer(made, 123'456'789'012, 60'500'000'000, 0, freeable(0)),
            "Reserved 500 MB for 30 minutes (id r-cwyvpeni7w9h). It fits: 123.5 GB free, floor 60.5 GB, 0 already "
            "reserved by others. Release it when done.");
  EXPECT_EQ(hintReads, 0) << "the report is read only when the reservation goes over";
  // Free equals the floor, so 500 MB goes over and the callback's 7.3 GB is named; the same 60e9
  // bytes print as 60.0 GB for free but 60 GB for the trimmed floor.
  EXPECT_EQ(reserveAnswer(made, 60'000'000'000, 60'000'000'000, 2'000'000'000, freeable(7'300'000'000)),
            "Reserved 500 MB for 30 minutes (id r-cwyvpeni7w9h). It would go over the floor: 60.0 GB free, floor "
            "60 GB, 2.0 GB already reserved by others. Nothing is blocked. tarn free could free 7.3 GB; suggest the "
            "user run it.");
  // A callback returning 0 gives the general hint; the two over-the-floor answers leave hintReads
  // at 2.
  EXPECT_EQ(reserveAnswer(made, 0, 60'000'000'000, 0, freeable(0)),
            "Reserved 500 MB for 30 minutes (id r-cwyvpeni7w9h). It would go over the floor: 0 free, floor 60 GB, 0 "
            "already reserved by others. Nothing is blocked. The user can run tarn free to make room.");
  EXPECT_EQ(hintReads, 2);
}

TEST(Reservations, NewReservation) {
  const timestamp at = timestamp::fromUnixUTC(1'700'000'000, 123'456'789);
  // 2.0000000019 GB is 2000000001.9 bytes, truncated to 2000000001.
  const reservation r = newReservation(2.0000000019, "tests", at);
  EXPECT_EQ(r.ID, "r-cwyvpeni7w9h");
  EXPECT_EQ(r.Bytes, 2'000'000'001);  // truncated, not rounded
  EXPECT_EQ(r.Why, "tests");
  EXPECT_EQ(r.At, at);
  EXPECT_EQ(r.Expires.since(r.At), std::chrono::minutes(30));
  // 35 ns is the last single base-36 digit; zero still gives one digit.
  EXPECT_EQ(reservationID(timestamp::fromUnixUTC(0, 35)), "r-z");
  EXPECT_EQ(reservationID(timestamp::fromUnixUTC(0, 0)), "r-0");
}

TEST(Reservations, LiveStrictlyBeforeExpiry) {
  reservation r;
  r.Expires = timestamp::fromUnixUTC(1000, 0);
  // One nanosecond before Expires is live; Expires itself and anything after are not.
  EXPECT_TRUE(isLive(r, timestamp::fromUnixUTC(999, 999'999'999)));
  EXPECT_FALSE(isLive(r, timestamp::fromUnixUTC(1000, 0)));
  EXPECT_FALSE(isLive(r, timestamp::fromUnixUTC(1000, 1)));
}

// The file operations, in a state folder of their own.
class ReservationsFile : public ::testing::Test {
 protected:
  // Points state and config at subfolders of the temporary directory, so the reservation file
  // lands under it.
  static environment envOf(const std::string& dir) {
    environment e = homeEnvironment(dir);
    e.xdgStateHome = dir + "/state";
    e.xdgConfigHome = dir + "/config";
    return e;
  }
  std::string file() const { return dir_.path() + "/state/tarn/reservations.json"; }
  // An entry that expired a minute ago.
  static std::string expiredEntry(const std::string& id) {
    // Made 31 minutes ago with a 30-minute life, so it expired one minute ago.
    const timestamp at = timestamp::now().add(-std::chrono::minutes(31));
    return R"({"id": ")" + id + R"(", "bytes": 7, "at": ")" + at.format() + R"(", "expires": ")" +
           at.add(std::chrono::minutes(30)).format() + R"("})";
  }

  TempDir dir_;
  // Declared after dir_ because members are initialized in declaration order and envOf needs
  // dir_'s path.
  testing::scopedRunContext run_{envOf(dir_.path())};
  const configSource& config_ = run_.ctx.config;
};

TEST_F(ReservationsFile, ExpiredEntriesAreInvisibleUntilTheNextWrite) {
  const std::string text = "[" + expiredEntry("r-old") + "]\n";
  testing::writeFile(file(), text);
  // The expired entry is filtered out on read, so the list is empty though the file still holds
  // it.
  EXPECT_TRUE(loadReservations().empty());
  EXPECT_EQ(liveReservedBytes(), 0);
  EXPECT_EQ(release("r-old").value(), false);
  EXPECT_EQ(testing::readFile(file()), text) << "a release that found nothing writes nothing";

  // The first write rewrites the whole live list, which drops the expired entry from disk.
  ASSERT_TRUE(reserve(config_, 1, "build").ok());
  const std::vector<reservation> live = loadReservations();
  ASSERT_EQ(live.size(), 1u);
  // 1 GB is stored as 1e9 bytes.
  EXPECT_EQ(live[0].Bytes, 1'000'000'000);
  EXPECT_EQ(live[0].Why, "build");
  EXPECT_EQ(testing::readFile(file()).find("r-old"), std::string::npos);
}

TEST_F(ReservationsFile, ReleaseKeepsOthersAndLeavesNullAfterTheLast) {
  ASSERT_TRUE(reserve(config_, 1, "").ok());
  ASSERT_TRUE(reserve(config_, 2, "").ok());
  std::vector<reservation> live = loadReservations();
  ASSERT_EQ(live.size(), 2u);
  ASSERT_NE(live[0].ID, live[1].ID);
  // 1 GB plus 2 GB live gives 3e9 bytes.
  EXPECT_EQ(liveReservedBytes(), 3'000'000'000);

  EXPECT_EQ(release(live[0].ID).value(), true);
  // A second release of the same id finds nothing live and returns false.
  EXPECT_EQ(release(live[0].ID).value(), false);
  ASSERT_EQ(loadReservations().size(), 1u);
  EXPECT_EQ(loadReservations()[0].ID, live[1].ID);

  EXPECT_EQ(release(live[1].ID).value(), true);
  // Releasing the last live one writes null rather than an empty list.
  EXPECT_EQ(testing::readFile(file()), "null\n");
  EXPECT_TRUE(loadReservations().empty());
}

TEST_F(ReservationsFile, DamagedFileCountsAsEmpty) {
  const timestamp at = timestamp::now();
  const std::string good = R"({"id": "r-1", "bytes": 5, "at": ")" + at.format() + R"(", "expires": ")" +
                           at.add(std::chrono::minutes(30)).format() + R"("})";
  // A bad second entry, truncated JSON, an object instead of a list and an empty file each give no
  // reservations, even with a valid first entry.
  for (const std::string& text : std::vector<std::string>{"[" + good + ", {\"bytes\": \"5\"}]", "[" + good + ",", "{}", ""}) {
    testing::writeFile(file(), text);
    EXPECT_TRUE(loadReservations().empty()) << text;
  }
  // The same good entry alone is read, so the empty results above came from the damage.
  testing::writeFile(file(), "[" + good + "]");
  EXPECT_EQ(liveReservedBytes(), 5);
}

// Something other than a file where reservations.json goes: nothing can be
// stored, and saying "Reserved" would be a failure told as success. The
// thing in its place is left as it was.
TEST_F(ReservationsFile, WhatCannotBeStoredIsAnErrorAndChangesNothing) {
  const std::string state = dir_.path() + "/state/tarn";
  const std::string elsewhere = dir_.path() + "/elsewhere.json";
  const timestamp at = timestamp::now();
  const std::string kept = R"([{"id": "r-1", "bytes": 5, "at": ")" + at.format() + R"(", "expires": ")" +
                           at.add(std::chrono::minutes(30)).format() + R"("}])";
  // Each case plants one non-file where reservations.json or the state folder goes, with the
  // message both calls must return.
  struct {
    const char* name;
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(testing::makeFifo(file(), 0600), 0); }, file() + ": is not a regular file"},
      {"a link to a file",
       [&] {
         testing::writeFile(elsewhere, kept);
         ASSERT_EQ(testing::makeSymlink(elsewhere, file()), 0);
       },
       file() + ": is a symbolic link"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(testing::makeSymlink("/dev/zero", file()), 0); },
       file() + ": is a symbolic link"},
      {"a folder", [&] { testing::makeDirs(file() + "/inside"); }, file() + ": is not a regular file"},
      {"a state folder that is a link",
       [&] {
         testing::removeFolder(state);
         testing::makeDirs(dir_.path() + "/other");
         ASSERT_EQ(testing::makeSymlink((dir_.path() + "/other"), state), 0);
       },
       state + ": is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh state folder and no link target, so no case sees another's
    // leftovers.
    std::filesystem::remove_all(dir_.path() + "/state");
    std::filesystem::remove(elsewhere);
    testing::makeDirs(state);
    c.plant();
    // reserve and then release must both fail with the same message, since both read through
    // loadForChange before writing.
    const errorOr<std::string> made = reserve(config_, 1, "build");
    ASSERT_FALSE(made.ok()) << *made;
    EXPECT_EQ(made.err().message(), c.why);
    const errorOr<bool> released = release("r-1");
    ASSERT_FALSE(released.ok());
    EXPECT_EQ(released.err().message(), c.why);
    // Readers see nothing either, as they treat an unreadable file as empty.
    EXPECT_TRUE(loadReservations().empty());
    // In the link case the target must keep its contents: the write may not follow the link.
    if (std::filesystem::exists(elsewhere)) {
      EXPECT_EQ(testing::readFile(elsewhere), kept);
    }
    // With the state folder linked elsewhere, nothing may appear in the link's target.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/other/reservations.json"));
  }
}

// A state folder its user cannot write: the write fails, and says so.
TEST_F(ReservationsFile, AnUnwritableStateFolderIsAnError) {
  const std::string state = dir_.path() + "/state/tarn";
  testing::makeDirs(state);
  // Only the parents are handed to nobody; the tarn folder keeps its owner and mode 0755, so
  // nobody can enter it but cannot create a file there.
  ASSERT_EQ(testing::setPathMode(state, 0755), 0);
  for (const std::string& dir : {dir_.path(), dir_.path() + "/state"}) {
    ASSERT_EQ(testing::setPathOwner(dir, 65534, 65534), 0);
  }
  // runAsNobody gives no value when it cannot switch user, which fails the assertion below.
  std::optional<std::string> got = testing::runAsNobody([&] {
    const errorOr<std::string> made = reserve(config_, 1, "build");
    return made.ok() ? "stored: " + *made : made.err().message();
  });
  ASSERT_TRUE(got.has_value()) << "cannot run as nobody";
  // The write goes through a .tmp file beside reservations.json whose full name is not fixed, so
  // only its start and end are checked; no reservations.json may appear.
  EXPECT_TRUE(got->starts_with("open " + file() + ".")) << *got;
  EXPECT_TRUE(got->ends_with(".tmp: permission denied")) << *got;
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(Reservations, WhyIsCutAtACharacterBoundary) {
  const timestamp now = timestamp::now();
  EXPECT_EQ(newReservation(1, "short", now).Why, "short");
  // Exactly kMaxWhy bytes are kept whole.
  const std::string exact(kMaxWhy, 'x');
  EXPECT_EQ(newReservation(1, exact, now).Why, exact);
  // A 15 MB note keeps its first kilobyte; a two-byte character that would
  // straddle the cut is left out whole.
  EXPECT_EQ(newReservation(1, std::string(15'000'000, 'y'), now).Why, std::string(kMaxWhy, 'y'));
  // The cut would fall inside a two-byte UTF-8 sequence, so the whole character is dropped and the
  // result is one byte short of kMaxWhy.
  const std::string straddling = std::string(kMaxWhy - 1, 'z') + "\xC3\xA9";
  EXPECT_EQ(newReservation(1, straddling, now).Why, std::string(kMaxWhy - 1, 'z'));
}

}  // namespace
}  // namespace tarn
