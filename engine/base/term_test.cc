/*
 * Tests the terminal text helpers. The colour decision is tested with standard output redirected
 * to a pseudo-terminal or a pipe under various NO_COLOR and TERM values. The other tests cover
 * exact paint escapes, visible escaping, width, truncation, padding, size formats, rows, wrapping,
 * hints, tilde, ages and plurals. Tests that turn colour on switch it off again at the end,
 * because the flag is process-wide and other tests expect plain output.
 */
#include "base/term.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/file_io.h"
#include "platform/procs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

using testing::ScopedEnv;

// Runs initColor with standard output pointed at `fd` for the moment.
bool colorDecidedWithStdout(int fd) {
  // Buffered stdout is flushed before the descriptor is swapped, so no pending bytes are written
  // to the temporary target.
  std::fflush(stdout);
  {
    // The redirect lasts only for this block. initColor examines the redirected descriptor, and
    // colorOn afterwards reads the stored decision.
    const testing::RedirectFd redirected(platform::kStandardOutput, fd);
    initColor();
  }
  return colorOn();
}

TEST(Term, ColorNeedsTerminalStdoutNoNoColorAndATermThatIsNotDumb) {
  // The pseudo-terminal's follower end is a character device, while the pipe's write end is not.
  testing::Pty pty;
  int pipeFds[2];
  ASSERT_EQ(platform::makePipe(pipeFds), 0);
  const platform::uniqueFd pipeRead(pipeFds[0]), pipeWrite(pipeFds[1]);
  struct Case {
    std::optional<std::string> noColor, term;
    bool terminal;
    bool want;
  };
  // Only an empty or unset NO_COLOR allows colour, and only TERM exactly "dumb" blocks it, so
  // "dumber" and an unset TERM still allow it.
  const Case cases[] = {
      {std::nullopt, "xterm-256color", true, true},
      {"", "xterm-256color", true, true},
      {"1", "xterm-256color", true, false},
      {"0", "xterm-256color", true, false},  // any non-empty value
      {std::nullopt, "dumb", true, false},
      {std::nullopt, "dumber", true, true},
      {std::nullopt, std::nullopt, true, true},
      {std::nullopt, "xterm-256color", false, false},
  };
  for (const Case& c : cases) {
    ScopedEnv noColor("NO_COLOR", c.noColor);
    ScopedEnv term("TERM", c.term);
    EXPECT_EQ(colorDecidedWithStdout(c.terminal ? pty.follower() : pipeFds[1]), c.want)
        << "NO_COLOR=" << c.noColor.value_or("(unset)") << " TERM=" << c.term.value_or("(unset)")
        << " terminal=" << c.terminal;
  }
  // Leaves the process-wide flag off for the following tests.
  setColorOn(false);
}

TEST(Term, PaintsAddOneSgrSequenceOnlyWhenColourIsOn) {
  setColorOn(true);
  // In SGR, 38;2 selects a 24-bit foreground colour, with the following three numbers as red,
  // green and blue.
  EXPECT_EQ(bold("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(muted("x"), "\x1b[38;2;138;138;134mx\x1b[0m");
  EXPECT_EQ(accent("x"), "\x1b[38;2;94;138;255mx\x1b[0m");
  EXPECT_EQ(amber("x"), "\x1b[38;2;242;169;59mx\x1b[0m");
  EXPECT_EQ(soft("x"), "\x1b[38;2;200;200;196mx\x1b[0m");
  EXPECT_EQ(bold(""), "");  // no bare escape pair
  setColorOn(false);
  for (const std::string& styled : {bold("x"), muted("x"), accent("x"), amber("x"), soft("x")}) {
    EXPECT_EQ(styled, "x");
  }
}

TEST(Term, VisibleEscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.mov", "plain name.mov"},
      {"big\n\x1b[2Jfile\xff.mov", "big\\n\\x1b[2Jfile\\xff.mov"},
      {"a\tb\rc\x01\x7f", "a\\tb\\rc\\x01\\x7f"},
      {"\xc2\x9b" "31m", "\\u009b31m"},             // C1 control (CSI)
      {"\x9b" "31m", "\\x9b31m"},                    // the same byte alone is no UTF-8
      {"caf\xc3\xa9 \xe2\x80\x8b\\", "caf\xc3\xa9 \xe2\x80\x8b\\"},  // printable and format characters stay
  };
  // Only want is streamed on failure, since the input may hold raw control bytes.
  for (const auto& [in, want] : cases) EXPECT_EQ(visible(in), want) << want;
}

TEST(Term, WidthCountsCharactersOutsideEscapes) {
  for (bool on : {false, true}) {
    setColorOn(on);
    // Five characters, "tarn" plus one middle dot, whether or not bold adds escapes.
    EXPECT_EQ(width(bold("tarn") + "·"), 5) << on;
    // row must fill exactly 30 columns either way, because width skips the escapes of painted
    // sides.
    EXPECT_EQ(width(row(bold("left"), accent("right"), 30)), 30) << on;
  }
  setColorOn(false);
  EXPECT_EQ(width(""), 0);
  EXPECT_EQ(width("日本"), 2);  // two cells on a terminal, but two characters
  // Each invalid byte counts as one character.
  EXPECT_EQ(width("\xff\xfe"), 2);
  // é counts one, and the cut-off sequence \xe2\x80 counts two, one per byte.
  EXPECT_EQ(width("é\xe2\x80"), 3);
  EXPECT_EQ(width("ab\x1b[1"), 2);  // an escape never closed swallows the rest
}

TEST(Term, TruncCutsToNMinusOneBytesAndAnEllipsis) {
  EXPECT_EQ(trunc("abcdef", 4), "abc…");
  EXPECT_EQ(trunc("abcd", 4), "abcd");
  EXPECT_EQ(trunc("", 4), "");
  // A character is never split: fewer bytes rather than a broken one.
  EXPECT_EQ(trunc("ééé", 4), "é…");
  // n of 3 allows two bytes, but "aé" needs three, so only "a" stays.
  EXPECT_EQ(trunc("aébc", 3), "a…");
  // Invalid bytes are single characters, so two of them fill the two allowed bytes.
  EXPECT_EQ(trunc("\xff\xff\xff\xff", 3), "\xff\xff…");
  const std::string path = "src/app/node_modules/some-package/dist";
  // With 27 allowed, 26 bytes are kept and the ellipsis follows.
  EXPECT_EQ(trunc(path, 27), path.substr(0, 26) + "…");
}

TEST(Term, PadRightCountsCharacters) {
  EXPECT_EQ(padRight("ab", 5), "ab   ");
  // é is two bytes but one character, so it gets two spaces.
  EXPECT_EQ(padRight("é", 3), "é  ");
  EXPECT_EQ(padRight("\xff", 2), "\xff ");
  // A text longer than n is not cut.
  EXPECT_EQ(padRight("toolongtext", 4), "toolongtext");
}

TEST(Term, FmtGB) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {-5, "0"},
      {1, "<1 MB"},
      {999999, "<1 MB"},
      {1000000, "1 MB"},
      {2500000, "2 MB"},  // an exact half goes to the even digit
      {3500000, "4 MB"},
      {999999999, "1000 MB"},
      {1000000000, "1.0 GB"},
      {1250000000, "1.2 GB"},
      {1350000000, "1.4 GB"},  // 1.35 is a little above the half as a double
      {412345678901, "412.3 GB"},
      {INT64_MAX, "9223372036.9 GB"},
  };
  // snprintf rounds the double half to even: 2.5 MB gives 2, 3.5 gives 4, and 1.25 GB, exact in
  // binary, gives 1.2. 999999999 bytes stays in MB and rounds up to 1000.
  for (const auto& [bytes, want] : cases) EXPECT_EQ(fmtGB(bytes), want) << bytes;
}

TEST(Term, FmtGBTrimDropsAWholeNumbersPointZero) {
  const std::pair<int64_t, const char*> cases[] = {
      {60000000000, "60 GB"}, {60500000000, "60.5 GB"}, {500000000, "500 MB"},
      {1000000000, "1 GB"},   {0, "0"},                 {100049999999, "100 GB"},
  };
  // 100049999999 first prints as "100.0 GB", so trimming gives "100 GB"; 500000000 is below a GB
  // and stays in MB.
  for (const auto& [bytes, want] : cases) EXPECT_EQ(fmtGBTrim(bytes), want) << bytes;
}

TEST(Term, RowFillsWithMutedDots) {
  setColorOn(false);
  // 10 columns less 2 and 2 leaves 6: two spaces and four dots.
  EXPECT_EQ(row("ab", "cd", 10), "ab ···· cd");
  // 3 + 3 leaves 2, exactly the two spaces.
  EXPECT_EQ(row("abc", "def", 8), "abc  def");  // exactly fits with no dots
  // The sides exceed total, so the dot count is clamped and the sides stay two spaces apart.
  EXPECT_EQ(row("abcdefgh", "ijk", 10), "abcdefgh  ijk");
  setColorOn(true);
  // The dots are painted as one muted run, and the spaces stay outside it.
  EXPECT_EQ(row("ab", "cd", 10), "ab \x1b[38;2;138;138;134m····\x1b[0m cd");
  EXPECT_EQ(row("abcdefgh", "ijk", 10), "abcdefgh  ijk");  // no empty escape pair
  setColorOn(false);
}

TEST(Term, WrapIsGreedyByBytes) {
  using lines = std::vector<std::string>;
  EXPECT_EQ(wrap("", 10), lines{});
  // Tab and newline are white space too, so a blank text gives no lines.
  EXPECT_EQ(wrap(" \t\n ", 10), lines{});
  // A word wider than the width gets its own line unbroken.
  EXPECT_EQ(wrap("a verylongword b", 5), (lines{"a", "verylongword", "b"}));
  EXPECT_EQ(wrap("aa bb", 5), lines{"aa bb"});
  EXPECT_EQ(wrap("aa bb c", 5), (lines{"aa bb", "c"}));
  // No-break space U+00A0 and ideographic space U+3000 also split words, and runs of white space
  // collapse to one space.
  EXPECT_EQ(wrap("  a\u00a0b\u3000c\n\nd  ", 100), lines{"a b c d"});
  EXPECT_EQ(wrap("éé éé", 8), (lines{"éé", "éé"}));  // 9 bytes do not fit in 8
  EXPECT_EQ(wrap("éé éé", 9), lines{"éé éé"});
}

TEST(Term, HintPadsTheCommandInsideItsColour) {
  setColorOn(false);
  ::testing::internal::CaptureStdout();
  // "tarn plan" is 9 characters padded to 10, then the two-space gap follows; "tarn worktrees" is
  // longer than 10 and is not padded.
  hint(stdout, "tarn plan", "see every step and why");
  hint(stdout, "tarn worktrees", "long");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  tarn plan   see every step and why\n"
            "  tarn worktrees  long\n");
  setColorOn(true);
  ::testing::internal::CaptureStdout();
  hint(stdout, "tarn ui", "open the dashboard");
  // The padding spaces lie inside the accent escape, before its reset.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  \x1b[38;2;94;138;255mtarn ui   \x1b[0m  \x1b[38;2;138;138;134mopen the dashboard\x1b[0m\n");
  setColorOn(false);
}

TEST(Term, TildeShortensPathsInsideHome) {
  struct Case {
    const char* path;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"/Users/ana/src/x", "/Users/ana", "~/src/x"},
      {"/Users/ana", "/Users/ana", "~"},
      {"/Users/ana/", "/Users/ana", "~/"},
      {"/Users/anabel/x", "/Users/ana", "/Users/anabel/x"},
      {"/opt/x", "/Users/ana", "/opt/x"},
      {"src/x", "/Users/ana", "src/x"},
      {"/Users/ana/../bob", "/Users/ana", "/Users/ana/../bob"},
      {"/Users/ana/./x", "/Users/ana", "~/./x"},
      // A home written with a trailing separator or other extra bytes.
      {"/Users/ana/Downloads", "/Users/ana/", "~/Downloads"},
      {"/Users/ana", "/Users/ana//", "~"},
      {"/Users/ana/x", "/Users//ana", "~/x"},
      {"/Users/ana/x", "/Users/./ana", "~/x"},
      // No home, or the root as home.
      {"/Users/ana/x", "", "/Users/ana/x"},
      {".", "", "."},
      {"/x", "/", "/x"},
      {"/", "/", "~"},
  };
  // The cases cover a raw prefix that is not a whole element ("anabel"), a path whose cleaned form
  // leaves home through "..", path text kept as written after home, and homes that only match
  // after cleaning, where the cleaned path supplies the rest.
  for (const Case& c : cases) {
    EXPECT_EQ(tilde(c.path, c.home), c.want) << c.path << " in " << c.home;
  }
}

TEST(Term, AgoInMinutesHoursOrDays) {
  // A fixed now makes each case independent of the clock.
  const timestamp now = timestamp::fromUnixUTC(1700000000);
  const std::pair<duration, const char*> cases[] = {
      {0s, "0 minutes ago"},
      {90s, "1 minutes ago"},
      {59min + 59s, "59 minutes ago"},
      {1h, "1 hours ago"},
      {90min, "1 hours ago"},
      {47h + 59min, "47 hours ago"},
      {48h, "2 days ago"},
      {24h * 400 + 5h, "400 days ago"},
      {-30s, "0 minutes ago"},
      {-5min, "-5 minutes ago"},
      {-3h, "-180 minutes ago"},
  };
  for (const auto& [before, want] : cases) {
    // now.add(-before) puts t before now, and the negative cases put t in the future.
    EXPECT_EQ(ago(now.add(-before), now), want) << durationString(before);
  }
  // The zero timestamp gives the fixed text with either overload.
  EXPECT_EQ(ago(timestamp(), now), "a while ago");
  EXPECT_EQ(ago(timestamp()), "a while ago");
  // Uses the real clock; the moments between the two clock readings are far from a third hour.
  EXPECT_EQ(ago(timestamp::now().add(-2h)), "2 hours ago");
}

TEST(Term, Plural) {
  EXPECT_EQ(plural(1, "worktree", "worktrees"), "1 worktree");
  EXPECT_EQ(plural(0, "worktree", "worktrees"), "0 worktrees");
  // Negative counts take the plural.
  EXPECT_EQ(plural(-1, "worktree", "worktrees"), "-1 worktrees");
  EXPECT_EQ(plural(3, "Time Machine local snapshot", "Time Machine local snapshots"),
            "3 Time Machine local snapshots");
}

TEST(Term, HomeDirIsHomeOrEmpty) {
  {
    ScopedEnv home("HOME", "/Users/ana");
    EXPECT_EQ(homeDir(), "/Users/ana");
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(homeDir(), "");
  }
  {
    // An unset HOME gives "" just as an empty one does.
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(homeDir(), "");
  }
}

}  // namespace
}  // namespace tarn
