#pragma once

// The text of everything tarn prints for people: the colour switch and its
// paints, sizes, dotted rows, wrapping, hints, home-relative paths, ages and
// counts. Keeping them in one place makes the same quantity read the same
// way on every screen, page and message.
//
// Every function here is safe to call from any thread; they read only the
// colour switch, the environment and the clock.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"

namespace tarn {

// The width of a screen row after its two-space margin: every terminal page
// is laid out to fit 76 columns.
inline constexpr int kScreenWidth = 74;

// Decides the colour switch from the environment and standard output: on
// exactly when NO_COLOR is empty or unset, TERM is not "dumb", and standard
// output is a character device. Called once by main before the command runs
// and before any other thread starts.
void initColor();
// Whether paints add escape sequences. Also governs the live displays on
// standard error, which follow standard output's switch.
bool colorOn();
// Sets the switch directly; for tests (main uses initColor).
void setColorOn(bool on);

// ESC "[" code "m" + text + ESC "[0m" when colour is on and text is not
// empty; otherwise the text unchanged. Paints do not nest: the reset ends
// every attribute, so lines are built from separately painted pieces.
std::string paint(std::string_view code, std::string_view text);
std::string bold(std::string_view text);
std::string muted(std::string_view text);   // grey
std::string accent(std::string_view text);  // blue
std::string amber(std::string_view text);
std::string soft(std::string_view text);    // light grey

// The text as a terminal may safely show it: control characters (C0, DEL
// and C1) and bytes that are not UTF-8 become visible escapes ("\n", "\t",
// "\r", "\x1b", "\u009b", "\xff"); everything else stays as it is. Every
// text from outside (a file or folder name, a path, a tool's words) goes
// through it on its way to a human screen, so that no name can move the
// cursor, clear the screen or retitle the terminal. JSON output keeps such
// texts raw (escaped the JSON way).
std::string visible(std::string_view text);

// Display width: characters (code points; each invalid byte counts one),
// not counting escape sequences (from ESC up to and including "m").
int width(std::string_view text);

// The text when it is at most n bytes; otherwise at most n-1 bytes of its
// start, never ending inside a multi-byte character, followed by "…".
std::string trunc(std::string_view text, int n);

// Right-padded with spaces to n characters (code points, each invalid byte
// counting one, escape bytes counting too); longer texts come back whole.
std::string padRight(std::string_view text, int n);

// $HOME, or "" when it is unset or empty.
std::string homeDir();

// A byte count in decimal units: "412.3 GB", "250 MB", "<1 MB", "0" for
// zero or less. 999,999,999 bytes read "1000 MB".
std::string fmtGB(int64_t bytes);
// Like fmtGB, but a whole number of GB drops its ".0": "60 GB", "60.5 GB".
std::string fmtGBTrim(int64_t bytes);

// left, a space, muted middle dots, a space, right: `total` columns wide
// when both sides fit, else the sides two spaces apart with no dots.
std::string row(std::string_view left, std::string_view right, int total);

// The words of text laid out greedily in lines of at most `width` bytes,
// joined by single spaces. A longer word stands alone on its line; an empty
// or blank text gives no lines. Words split at Unicode white space.
std::vector<std::string> wrap(std::string_view text, int width);

// Writes "  " + accent(command padded to 10) + "  " + muted(what) + "\n"
// to `out`.
void hint(std::FILE* out, std::string_view command, std::string_view what);

// The path with the home folder written as "~" ("~/src/x", "~"), when the
// path lies inside home after lexical cleaning; otherwise the path
// unchanged. A home with a trailing "/" works like one without; an empty
// home changes nothing.
std::string tilde(std::string_view path, std::string_view home);

// "N minutes ago" under an hour, "N hours ago" under 48 hours, else
// "N days ago", counts truncated; "a while ago" for the zero time. A time in
// the future gives a negative or zero minute count.
std::string ago(const timestamp& t);
std::string ago(const timestamp& t, const timestamp& now);

// "1 worktree", "0 worktrees", "3 worktrees".
std::string plural(int64_t n, std::string_view one, std::string_view many);

}  // namespace tarn
