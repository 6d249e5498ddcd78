/*
 * Turns command arguments into a flag map and an ordered word list, and formats strings as Go's %q
 * does. parseFlags asks isValueFlag whether a bare flag takes the next argument. quote decodes
 * UTF-8 one character at a time and lets isPrintable choose which characters pass through as they
 * are.
 */
#include "core/flags.h"

#include <cstdio>

#include "core/utf8.h"

namespace tarn {

std::string flagSet::get(std::string_view name) const {
  auto it = values_.find(name);
  // Absent and empty give the same "", so only has tells them apart.
  return it == values_.end() ? "" : it->second;
}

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
    // An empty argument is a word, not a flag.
    if (a.empty() || a[0] != '-') {
      out.words.push_back(a);
      continue;
    }
    // All leading dashes are stripped, so "-" and "--" both name the flag "".
    const size_t start = a.find_first_not_of('-');
    std::string text = start == std::string::npos ? "" : a.substr(start);
    size_t eq = text.find('=');
    // The first '=' splits, so "kind=video=x" gives "video=x"; this form wins even for value
    // flags.
    if (eq != std::string::npos) {
      out.flags.set(text.substr(0, eq), text.substr(eq + 1));
    } else if (isValueFlag(text) && i + 1 < args.size() &&
               (args[i + 1].empty() || args[i + 1][0] != '-')) {
      out.flags.set(text, args[++i]);
    } else {
      out.flags.set(text, "");
    }
  }
  return out;
}

namespace {

// Printable as Go's unicode.IsPrint sees it, approximated for the ranges
// that matter in a command word: controls, format characters, separators
// other than the space, private use and unassigned planes are escaped.
bool isPrintable(uint32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r == 0xAD) return false;                         // soft hyphen (Cf)
  // U+2000 to U+200A print; U+200B to U+200F are escaped.
  if (r >= 0x2000 && r <= 0x200F) return r < 0x200B;  // spaces print; ZW* and marks do not
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  // Everything from U+F0000 up is escaped.
  if (r >= 0xF0000) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  return true;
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
    // A bad byte is escaped alone and decoding resumes at the next byte, so a valid character
    // after it is kept.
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
          // The original bytes are copied, n of them.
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
