#include "base/flags.h"

#include <algorithm>
#include <cstdio>

#include <utf8proc.h>

#include "base/numbers.h"
#include "base/utf8.h"

namespace tarn {

std::string flagSet::get(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? "" : it->second;
}

void flagSet::set(std::string name, std::string value) {
  auto [it, fresh] = values_.insert_or_assign(std::move(name), std::move(value));
  if (fresh) order_.push_back(it->first);
}

namespace {

// "-1" and "-2.5" are values a user means (a setting, a size), not flags.
bool negativeNumber(std::string_view arg) { return arg.size() > 1 && arg[0] == '-' && parseFloat(arg); }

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
    const size_t start = a.find_first_not_of('-');
    std::string text = start == std::string::npos ? "" : a.substr(start);
    size_t eq = text.find('=');
    if (eq != std::string::npos) {
      out.flags.set(text.substr(0, eq), text.substr(eq + 1));
    } else if (isValueFlag(text) && i + 1 < args.size() && !isFlag(args[i + 1])) {
      out.flags.set(text, args[++i]);
    } else {
      out.flags.set(text, "");
    }
  }
  return out;
}

std::optional<std::string> unknownFlag(const flagSet& flags, const std::vector<flagSpec>& takes) {
  for (const std::string& name : flags.names()) {
    const bool taken =
        std::any_of(takes.begin(), takes.end(), [&](const flagSpec& f) { return f.name == name; });
    if (!taken) return name;
  }
  return std::nullopt;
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

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  size_t i = 0;
  while (i < s.size()) {
    const decodedRune d = decodeRune(s, i);
    const uint32_t r = d.rune;
    const size_t n = d.size;
    if (d.invalidByte()) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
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
          out.append(s.substr(i, n));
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
