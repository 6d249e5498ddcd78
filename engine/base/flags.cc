/*
 * Turns command arguments into flags and positional words, checks them against the flags a command
 * takes, and builds usage lines and quoted text. parseFlags strips leading dashes and takes a
 * value from "=value" or, for value flags, from the next argument. It records each flag through
 * flagSet::add, which keeps the last value per name and also every argument in order. unknownFlag
 * walks that order to find the first refusal, and refusedFlagMessage renders it.
 */
#include "base/flags.h"

#include <algorithm>
#include <cstdio>

#include <utf8proc.h>

#include "base/numbers.h"
#include "base/term.h"
#include "base/utf8.h"

namespace tarn {

std::string flagSet::get(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? "" : it->second;
}

void flagSet::set(std::string name, std::string value) {
  auto [it, fresh] = values_.insert_or_assign(std::move(name), std::move(value));
  // fresh is true only for a new name, so order_ keeps each name's first position while a later
  // value overwrites; --min=1 --min 2 leaves names() as just min, with value 2.
  if (fresh) order_.push_back(it->first);
}

void flagSet::add(givenFlag flag, std::string value) {
  set(flag.name, std::move(value));
  // given_ keeps repeats that values_ merges, so an earlier --yes=no is still refused when a clean
  // --yes follows.
  given_.push_back(std::move(flag));
}

namespace {

// "-1" and "-2.5" are values a user means (a setting, a size), not flags.
bool negativeNumber(std::string_view arg) { return arg.size() > 1 && arg[0] == '-' && parseFloat(arg); }

// A lone "-" counts as a flag, since negativeNumber needs two characters, so it never becomes a
// word.
bool isFlag(std::string_view arg) { return !arg.empty() && arg[0] == '-' && !negativeNumber(arg); }

}  // namespace

bool isValueFlag(std::string_view name) {
  static const std::string_view kValueFlags[] = {"only", "port", "every", "min", "kind", "unused"};
  for (std::string_view f : kValueFlags) {
    if (f == name) return true;
  }
  return false;
}

parsedArgs parseFlags(const std::vector<std::string>& args) {
  parsedArgs out;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (!isFlag(a)) {
      out.words.push_back(a);
      continue;
    }
    // An all-dash argument such as "--" gives npos; min clamps it to the size, so the name is
    // empty.
    const size_t start = std::min(a.find_first_not_of('-'), a.size());
    const size_t eq = a.find('=', start);
    // Without '=', eq is npos and eq - start is huge, so substr takes the rest; for
    // ---kind=video=x the search from start finds the first '=', giving kind and video=x.
    givenFlag flag{a.substr(start, eq - start), a, eq != std::string::npos};
    if (flag.inlineValue) {
      out.flags.add(std::move(flag), a.substr(eq + 1));
    } else if (isValueFlag(flag.name) && i + 1 < args.size() && !isFlag(args[i + 1])) {
      out.flags.add(std::move(flag), args[++i]);
    } else {
      out.flags.add(std::move(flag), "");
    }
  }
  return out;
}

std::optional<refusedFlag> unknownFlag(const flagSet& flags, const std::vector<flagSpec>& takes) {
  for (const givenFlag& g : flags.given()) {
    const auto spec = std::find_if(takes.begin(), takes.end(), [&](const flagSpec& f) { return f.name == g.name; });
    // An unknown flag is echoed with its typed dashes but without any value, so ---x=1 gives ---x.
    if (spec == takes.end()) return refusedFlag{g.typed.substr(0, g.typed.find('=')), /*switchWithValue=*/false};
    // A switch has an empty value name in its spec; any "=", even in -y=, refuses the whole
    // argument.
    if (spec->value.empty() && g.inlineValue) return refusedFlag{g.typed, /*switchWithValue=*/true};
  }
  return std::nullopt;
}

std::string refusedFlagMessage(const refusedFlag& bad) {
  if (!bad.switchWithValue) return "unknown flag " + visible(bad.typed);
  const std::string name = bad.typed.substr(0, bad.typed.find('='));
  return visible(bad.typed) + ": " + visible(name) + " takes no value";
}

std::string commandUsage(std::string_view command, const std::vector<flagSpec>& takes, std::string_view words) {
  std::string out = "tarn " + std::string(command);
  for (const flagSpec& f : takes) {
    if (!f.listed) continue;
    out += " [--" + std::string(f.name);
    if (!f.value.empty()) out += " " + std::string(f.value);
    out += "]";
  }
  if (!words.empty()) out += " " + std::string(words);
  return out;
}

namespace {

// Printable: letters, marks, numbers, punctuation and symbols, and the ASCII
// space; nothing else.
bool isPrintable(uint32_t r) {
  if (r == ' ') return true;
  if (r > 0x10FFFF) return false;
  // utf8proc numbers the categories L*, M*, N*, P*, S* one after another.
  const utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  size_t i = 0;
  while (i < text.size()) {
    const decodedRune d = decodeRune(text, i);
    const uint32_t r = d.rune;
    const size_t n = d.size;
    // The offending byte is escaped alone and the scan moves one byte on.
    if (d.invalidByte()) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      i++;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          out.append(text.substr(i, n));
        } else if (r < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", r);
          out += buf;
        } else if (r < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", r);
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", r);
          out += buf;
        }
    }
    i += n;
  }
  out += "\"";
  return out;
}

}  // namespace tarn
