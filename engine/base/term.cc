/*
 * Formats text for people at a terminal. A process-wide colour flag, set by initColor or by tests,
 * decides whether paint wraps text in an SGR escape. width skips those escapes, so row can size
 * its dotted fill around painted text. The other helpers escape control bytes, truncate and pad by
 * code points, format sizes and ages with snprintf, wrap words greedily, and shorten paths inside
 * home to "~".
 */
#include "base/term.h"

#include <atomic>
#include <cstdio>

#include "base/env.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {
namespace {

// Written by initColor before any other thread exists, or by tests; atomic so
// a test that flips it while a display thread runs is still well defined.
std::atomic<bool> gColorOn{false};

constexpr char kEsc = '\x1b';
// Three bytes in UTF-8 for one character, so trunc's result can be longer in bytes than n.
constexpr std::string_view kEllipsis = "…";
// Two bytes in UTF-8; repeat copies it once per dot, so the fill takes two bytes per column.
constexpr std::string_view kMiddleDot = "·";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  // Zero or negative counts return empty before times is converted to size_t.
  if (times <= 0) return out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; i++) out.append(piece);
  return out;
}

}  // namespace

void initColor() {
  // An unset TERM reads as "" and therefore does not count as dumb.
  const bool dumb = envOr("TERM", "") == "dumb";
  // An unset NO_COLOR and an empty one both leave colour allowed.
  gColorOn.store(envOr("NO_COLOR", "").empty() && !dumb && platform::isCharDevice(platform::kStandardOutput));
}

// Relaxed ordering is enough because the flag guards no other data; it only selects output.
bool colorOn() { return gColorOn.load(std::memory_order_relaxed); }

void setColorOn(bool on) { gColorOn.store(on); }

std::string paint(std::string_view code, std::string_view text) {
  // An empty text comes back empty, so no bare escape pair is ever written.
  if (!colorOn() || text.empty()) return std::string(text);
  std::string out;
  // Seven extra bytes: ESC, "[" and "m" before the text, and ESC "[0m" after it.
  out.reserve(text.size() + code.size() + 7);
  out.push_back(kEsc);
  out.push_back('[');
  out.append(code);
  out.push_back('m');
  out.append(text);
  out.push_back(kEsc);
  out.append("[0m");
  return out;
}

std::string bold(std::string_view text) { return paint("1", text); }
std::string muted(std::string_view text) { return paint("38;2;138;138;134", text); }
std::string accent(std::string_view text) { return paint("38;2;94;138;255", text); }
std::string amber(std::string_view text) { return paint("38;2;242;169;59", text); }
std::string soft(std::string_view text) { return paint("38;2;200;200;196", text); }

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (size_t at = 0; at < text.size();) {
    const decodedRune d = decodeRune(text, at);
    const char32_t r = d.rune;
    // The escape is printed from the raw byte at `at`, not from the decoded rune.
    if (d.invalidByte()) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += buf;
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r < 0x20 || r == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
      out += buf;
    } else if (r >= 0x80 && r < 0xA0) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      // Anything else is copied as its original bytes.
      out.append(text.substr(at, d.size));
    }
    at += d.size;
  }
  return out;
}

int width(std::string_view text) {
  int w = 0;
  bool inEscape = false;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    // Every ESC starts an escape, and nothing counts until the next "m", whatever the sequence is;
    // an escape that never closes hides the rest of the text.
    if (d.rune == static_cast<char32_t>(kEsc)) {
      inEscape = true;
    } else if (inEscape) {
      if (d.rune == 'm') inEscape = false;
    } else {
      w++;
    }
  }
  return w;
}

std::string trunc(std::string_view text, int n) {
  // Text that fits comes back unchanged; a negative n never fits.
  if (n >= 0 && text.size() <= static_cast<size_t>(n)) return std::string(text);
  // For n of 1 or less, including negatives, no bytes are kept and only the ellipsis remains;
  // "abcdef" with n 4 keeps 3 bytes and gives "abc…".
  const size_t keep = n > 1 ? static_cast<size_t>(n - 1) : 0;
  std::string out(prefixAtRune(text, keep));
  out.append(kEllipsis);
  return out;
}

std::string padRight(std::string_view text, int n) {
  std::string out(text);
  const size_t count = runeCount(text);
  // Counting code points via runeCount means "é" padded to 3 gets two spaces.
  if (n > 0 && count < static_cast<size_t>(n)) out.append(static_cast<size_t>(n) - count, ' ');
  return out;
}

std::string homeDir() { return envOr("HOME", ""); }

std::string fmtGB(int64_t bytes) {
  // snprintf rounds the exact binary value to nearest, ties to even; the
  // program never calls setlocale, so the decimal point is always ".".
  char buf[64];
  // The thresholds are decimal: a billion bytes and up shows in GB with one decimal, a million and
  // up in whole MB.
  if (bytes >= 1000000000) {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1000000) {
    std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes > 0) {
    return "<1 MB";
  } else {
    return "0";
  }
  return buf;
}

std::string fmtGBTrim(int64_t bytes) {
  std::string shown = fmtGB(bytes);
  const size_t at = shown.find(".0 GB");
  // Only a ".0 GB" ending changes, so "100.0 GB" becomes "100 GB" while "1000 MB" stays.
  if (at != std::string::npos) shown.replace(at, 5, " GB");
  return shown;
}

std::string row(std::string_view left, std::string_view right, int total) {
  // width skips escapes, so painted sides are measured by their visible columns.
  int dots = total - width(left) - width(right);
  // The two spaces are always written; at the clamp, dots - 2 is 0, repeat returns empty and muted
  // adds no escape. Example: row("ab", "cd", 10) gives 6, so 4 dots.
  if (dots < 2) dots = 2;
  std::string out(left);
  out.push_back(' ');
  out.append(muted(repeat(kMiddleDot, dots - 2)));
  out.push_back(' ');
  out.append(right);
  return out;
}

std::vector<std::string> wrap(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : fields(text)) {
    // Lengths are in bytes, so "éé éé" needs 9. The sum is compared as int64_t, so a negative
    // width cannot wrap around as size_t; with such a width, each word gets its own line.
    if (!line.empty() &&
        static_cast<int64_t>(line.size() + 1 + word.size()) > static_cast<int64_t>(width)) {
      lines.push_back(std::move(line));
      // The word starts the next line even if it is longer than the width.
      line = word;
      continue;
    }
    if (!line.empty()) line.push_back(' ');
    line.append(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void hint(std::FILE* out, std::string_view command, std::string_view what) {
  // The command is padded before accent is applied, so the spaces fall inside the colour and
  // padRight counts no escape bytes.
  std::string line = "  " + accent(padRight(command, 10)) + "  " + muted(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
}

std::string tilde(std::string_view path, std::string_view home) {
  if (home.empty()) return std::string(path);
  // Both are cleaned only to decide containment; the fast path below works on the texts as
  // written.
  const std::string cleanHome = cleanPath(home);
  const std::string cleanedPath = cleanPath(path);
  if (!inside(cleanedPath, cleanHome)) return std::string(path);

  // Strip the home as written, less any trailing separators, so a HOME of
  // "/Users/ana/" still gives "~/Downloads" rather than "~Downloads".
  std::string_view prefix = home;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  // When home matches the path text directly, the path keeps its own spelling after home, so
  // "/Users/ana/./x" stays "~/./x".
  if (path.substr(0, prefix.size()) == prefix) {
    std::string_view rest = path.substr(prefix.size());
    if (prefix == "/") return "~";  // only "/" itself lies inside "/"
    // Requiring a separator next keeps a raw text match from ending in the middle of an element.
    if (rest.empty() || rest[0] == '/') return "~" + std::string(rest);
  }
  // The two only match after cleaning ("/Users/./ana" against
  // "/Users/ana/x"): the cleaned path tells where inside home it is.
  return "~" + cleanedPath.substr(cleanHome.size());
}

std::string ago(const timestamp& t) { return ago(t, timestamp::now()); }

std::string ago(const timestamp& t, const timestamp& now) {
  // A zero timestamp means unknown, not the epoch.
  if (t.isZero()) return "a while ago";
  const duration d = now.since(t);
  // duration_cast truncates toward zero: 90 minutes gives 1 hour, and -30 seconds gives 0 minutes.
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  char buf[64];
  // A negative duration is below an hour, so a future time is reported in minutes: -3h gives "-180
  // minutes ago".
  if (d < std::chrono::hours(1)) {
    std::snprintf(buf, sizeof buf, "%lld minutes ago",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::minutes>(d).count()));
  } else if (d < std::chrono::hours(48)) {
    std::snprintf(buf, sizeof buf, "%lld hours ago", static_cast<long long>(hours));
  } else {
    // Days are counted from whole hours, so 47h59m still reads "47 hours ago" and 48h reads "2
    // days ago".
    std::snprintf(buf, sizeof buf, "%lld days ago", static_cast<long long>(hours / 24));
  }
  return buf;
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular; 0 and negative counts use the plural.
  if (n == 1) return "1 " + std::string(one);
  return std::to_string(n) + " " + std::string(many);
}

}  // namespace tarn
