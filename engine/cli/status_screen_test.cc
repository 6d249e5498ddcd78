/*
 * Tests the status screen and its header pieces, with colour turned off so the output compares as
 * plain text. Small builders make Sources, plan Items and Reports with only the disk fields set.
 * statusText captures everything printStatus writes to stdout. The cases cover a full screen, an
 * empty report, the cap on source rows, the headroom wording in both colour modes, and where the
 * bar puts the floor mark.
 */
#include <gtest/gtest.h>

#include "base/term.h"
#include "cli/report_header.h"
#include "cli/screens.h"

namespace tarn {
namespace {

Source source(std::string label, int64_t bytes, int64_t shown = 0) {
  Source s;
  s.Label = std::move(label);
  s.Bytes = bytes;
  s.Shown = shown;
  return s;
}

Item item(int64_t bytes, bool autoRun, bool skip) {
  Item it;
  it.Bytes = bytes;
  it.Auto = autoRun;
  it.Skip = skip;
  return it;
}

Report onTheDisk(int64_t free, int64_t capacity, int64_t floor) {
  Report r;
  r.Took = "1.3s";
  r.Free = free;
  r.Capacity = capacity;
  r.Floor = floor;
  return r;
}

// printStatus is handed stdout itself, so gtest's stdout capture catches all of its output.
std::string statusText(const Report& r) {
  ::testing::internal::CaptureStdout();
  printStatus(stdout, r);
  return ::testing::internal::GetCapturedStdout();
}

// The bar of 74 cells drawn by hand: heavy up to `used`, the mark at `mark`.
std::string cells(int used, int mark) {
  std::string drawn;
  // The mark takes precedence over both fills, and a mark of -1 never matches, which gives a bar
  // with no mark.
  for (int i = 0; i < 74; i++) drawn += i == mark ? "┃" : i < used ? "━" : "─";
  return drawn;
}

TEST(StatusScreen, WholeScreen) {
  setColorOn(false);
  // 412.3 GB free of 1 TB with a 60 GB floor gives 352.3 GB of room. On the 74-cell bar, 587.7 GB
  // used is 43.5 cells, drawn as 43, and the floor mark falls at 940/1000 × 74 = 69.6, drawn at
  // cell 69.
  Report r = onTheDisk(412'300'000'000, 1'000'000'000'000, 60'000'000'000);
  // Two default snapshots are enough to get the plural warning. Their contents are never read.
  r.Snapshots.resize(2);
  // The 99,999,999-byte source and "Tiny" fall under the row threshold, so together they make the
  // 105 MB catch-all row.
  r.Sources = {source("Go build cache", 12'300'000'000, 20'100'000'000),
               source("Claude Code history", 2'400'000'000), source("Codex sessions", 99'999'999),
               source("Homebrew downloads", 150'000'000), source("Tiny", 5'000'000)};
  Agent claude{"claude", "Claude Code", "", 5'000'000'000, true, {}, ""};
  // Five parts are given, so the expected output checks that only the first three appear and the
  // rest are not summed into any row.
  claude.Parts = {{"Session transcripts", 2'400'000'000}, {"Debug logs", 1'200'000'000},
                  {"Edit checkpoints", 800'000'000}, {"Shell snapshots", 400'000'000},
                  {"Desktop VM disk", 200'000'000}};
  Agent codex{"codex", "Codex", "", 300'000'000, false, {{"Sessions", 300'000'000}}, ""};
  r.Agents = {claude, codex};
  // Only the first item shows up in the expected 1.5 GB. The skipped automatic item and the
  // non-automatic item add nothing.
  r.Plan = {item(1'500'000'000, true, false), item(9'000'000'000, true, true), item(3'000'000'000, false, false)};

  EXPECT_EQ(statusText(r),
            "\n"
            "  tarn ···················································· measured in 1.3s\n"
            "\n"
            "  412.3 GB free   ·   floor 60 GB   ·   352.3 GB of room before your floor\n"
            "  ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━──────────────────────────┃────\n"
            "\n"
            "  Time Machine is holding space in 2 local snapshots: files deleted since\n"
            "  then keep their space until they expire, usually within a day. tarn free\n"
            "  --only snapshots releases it now.\n"
            "\n"
            "  What agents and tools are holding ·································· frees\n"
            "  Go build cache ···································· shows 20.1 GB  12.3 GB\n"
            "  Claude Code history ··············································· 2.4 GB\n"
            "  Homebrew downloads ················································ 150 MB\n"
            "  Everything else Tarn tracks ······································· 105 MB\n"
            "\n"
            "  Who filled it\n"
            "  Claude Code  running ·············································· 5.0 GB\n"
            "    Session transcripts ············································· 2.4 GB\n"
            "    Debug logs ······················································ 1.2 GB\n"
            "    Edit checkpoints ················································ 800 MB\n"
            "  Codex ····························································· 300 MB\n"
            "    Sessions ························································ 300 MB\n"
            "\n"
            "  Tarn can free 1.5 GB now without losing any work.\n"
            "\n"
            "  tarn plan   see every step and why\n"
            "  tarn free   free it\n"
            "  tarn ui     open the dashboard\n"
            "\n");
}

TEST(StatusScreen, NothingFound) {
  setColorOn(false);
  // Zero capacity produces an empty bar line ("  \n"). 0 free under a 60 GB floor reads "60.0 GB
  // over your floor".
  Report r = onTheDisk(0, 0, 60'000'000'000);
  r.Took = "0s";
  // Zero-byte sources and an agent without parts: only what has bytes shows.
  r.Sources = {source("Empty", 0)};
  // An agent with zero bytes still gets its row, printed as a bare "0", but no part rows.
  r.Agents = {Agent{"x", "Lonely", "", 0, false, {}, ""}};
  EXPECT_EQ(statusText(r),
            "\n"
            "  tarn ······················································ measured in 0s\n"
            "\n"
            "  0 free   ·   floor 60 GB   ·   60.0 GB over your floor\n"
            "  \n"
            "\n"
            "  What agents and tools are holding ·································· frees\n"
            "\n"
            "  Who filled it\n"
            "  Lonely ································································· 0\n"
            "\n"
            "  Nothing to free right now without asking you.\n"
            "\n"
            "  tarn plan   see every step and why\n"
            "  tarn free   free it\n"
            "  tarn ui     open the dashboard\n"
            "\n");
}

TEST(StatusScreen, TwelveSourceRowsAtMostThenTheRest) {
  setColorOn(false);
  Report r = onTheDisk(100'000'000'000, 500'000'000'000, 60'000'000'000);
  // Thirteen sources of 200 MB each are all over the threshold. Rows 0 to 11 are printed, and
  // source 12 alone makes up the 200 MB remainder.
  for (int i = 0; i < 13; i++) r.Sources.push_back(source("Source " + std::to_string(i), 200'000'000));
  r.Snapshots.resize(1);
  const std::string out = statusText(r);
  EXPECT_NE(out.find("  Time Machine is holding space in 1 local snapshot: files deleted since\n"),
            std::string::npos);
  // The trailing space keeps "Source 1" from matching inside "Source 11" or "Source 12".
  EXPECT_NE(out.find("Source 11 "), std::string::npos);
  EXPECT_EQ(out.find("Source 12 "), std::string::npos);
  EXPECT_NE(out.find("  Everything else Tarn tracks ······································· 200 MB\n"),
            std::string::npos);
  // No agents were added, so their heading must be missing too.
  EXPECT_EQ(out.find("Who filled it"), std::string::npos);
}

TEST(StatusHeader, HeadroomLine) {
  setColorOn(false);
  // Free above the floor reads "of room before", below it reads "over your floor", and equal gives
  // "0 of room". A whole floor prints as "60 GB", but 60.5 GB keeps its decimal.
  EXPECT_EQ(headroomLine(onTheDisk(412'300'000'000, 1'000'000'000'000, 60'000'000'000)),
            "412.3 GB free   ·   floor 60 GB   ·   352.3 GB of room before your floor");
  EXPECT_EQ(headroomLine(onTheDisk(41'200'000'000, 1'000'000'000'000, 60'000'000'000)),
            "41.2 GB free   ·   floor 60 GB   ·   18.8 GB over your floor");
  EXPECT_EQ(headroomLine(onTheDisk(60'000'000'000, 1'000'000'000'000, 60'000'000'000)),
            "60.0 GB free   ·   floor 60 GB   ·   0 of room before your floor");
  EXPECT_EQ(headroomLine(onTheDisk(100'000'000'000, 1'000'000'000'000, 60'500'000'000)),
            "100.0 GB free   ·   floor 60.5 GB   ·   39.5 GB of room before your floor");

  // With colour on, the amount over the floor and the amount of room get different colours, and
  // the separators are painted on their own.
  setColorOn(true);
  EXPECT_EQ(headroomLine(onTheDisk(41'200'000'000, 1'000'000'000'000, 60'000'000'000)),
            "\x1b[1m41.2 GB\x1b[0m free   \x1b[38;2;138;138;134m·\x1b[0m   floor 60 GB   "
            "\x1b[38;2;138;138;134m·\x1b[0m   \x1b[38;2;242;169;59m18.8 GB\x1b[0m over your floor");
  EXPECT_TRUE(headroomLine(onTheDisk(80'000'000'000, 1'000'000'000'000, 60'000'000'000))
                  .ends_with("   \x1b[38;2;94;138;255m20.0 GB\x1b[0m of room before your floor"));
  setColorOn(false);
}

TEST(StatusHeader, BarMarksTheFloor) {
  setColorOn(false);
  const int64_t tb = 1'000'000'000'000;
  const struct {
    int64_t free, capacity, floor;
    std::string want;
  } cases[] = {
      {412'300'000'000, tb, 60'000'000'000, cells(43, 69)},
      // Over the floor: the mark stands inside the used part.
      {41'200'000'000, tb, 60'000'000'000, cells(70, 69)},
      {tb, tb, 60'000'000'000, cells(0, 69)},
      {0, tb, 60'000'000'000, cells(74, 69)},
      // No floor, or a floor far above the capacity: no mark.
      {500'000'000'000, tb, 0, cells(37, -1)},
      {500'000'000'000, tb, 3 * tb, cells(37, -1)},
      {500'000'000'000, tb, INT64_MAX, cells(37, -1)},
      {500'000'000'000, 0, 60'000'000'000, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bar(onTheDisk(c.free, c.capacity, c.floor), 74), c.want) << c.free << " " << c.floor;
  }

  setColorOn(true);
  // 50 of 100 used fills 2 of 4 cells, and the floor of 25 marks cell (100 − 25) / 100 × 4 = 3. In
  // colour, each cell gets its own escape sequence.
  EXPECT_EQ(bar(onTheDisk(50, 100, 25), 4), "\x1b[38;2;94;138;255m━\x1b[0m\x1b[38;2;94;138;255m━\x1b[0m"
                                            "\x1b[38;2;138;138;134m─\x1b[0m\x1b[38;2;242;169;59m┃\x1b[0m");
  setColorOn(false);
}

}  // namespace
}  // namespace tarn
