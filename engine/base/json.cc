/*
 * Builds JSON text into one string. jsonWriter keeps a stack of open arrays and objects. Each
 * value method first calls beforeValue, which writes the separating comma and, when indenting, the
 * line break. key() sets afterKey_ so that its value follows on the same line. Numbers and strings
 * are formatted by the two free functions below.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace tarn {

void jsonWriter::newline() {
  out_.push_back('\n');
  // Two spaces per open level; the end methods pop first, so a closing bracket lines up with its
  // parent.
  out_.append(stack_.size() * 2, ' ');
}

void jsonWriter::beforeValue() {
  // A value written right after key() takes no comma or line break of its own.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  level& top = stack_.back();
  // In an object, key() comes through here and its value does not, so count is the number of
  // members; only the second and later entries get a comma.
  if (top.count++ > 0) out_.push_back(',');
  if (indent_) newline();
}

void jsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({true, 0});
}

void jsonWriter::endObject() {
  const bool any = stack_.back().count > 0;
  stack_.pop_back();
  // An empty container stays on one line as {} or [].
  if (indent_ && any) newline();
  out_.push_back('}');
}

void jsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({false, 0});
}

void jsonWriter::endArray() {
  const bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (indent_ && any) newline();
  out_.push_back(']');
}

void jsonWriter::key(std::string_view name) {
  beforeValue();
  appendJSONString(out_, name);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void jsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void jsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void jsonWriter::integer(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
}

void jsonWriter::number(double v) {
  beforeValue();
  out_ += jsonNumberText(v);
}

void jsonWriter::string(std::string_view v) {
  beforeValue();
  appendJSONString(out_, v);
}

void jsonWriter::raw(std::string_view encoded) {
  beforeValue();
  out_.append(encoded);
}

std::string jsonNumberText(double v) {
  // NaN and infinities have no JSON form; settings are validated before they
  // get here, so this only guards against writing an unreadable file.
  if (!std::isfinite(v)) return "0";
  char buf[64];
  // Shortest round-trip digits first; then laid out as the range asks.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const double a = std::fabs(v);
  if (!(a == 0 || (a >= 1e-6 && a < 1e21))) {
    // to_chars writes at least two exponent digits; JSON readers expect e-7.
    size_t e = sci.find("e-0");
    // "1e-07" becomes "1e-7"; positive exponents such as "e+300" are kept as written.
    if (e != std::string::npos && e + 3 < sci.size()) sci.erase(e + 2, 1);
    return sci;
  }
  std::string sign;
  size_t i = 0;
  if (sci[0] == '-') {
    sign = "-";
    i = 1;
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t k = i; k < e; k++) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  const int exp = std::stoi(sci.substr(e + 1));
  std::string out;
  if (exp >= 0) {
    // Example: digits "1234" with exponent 1 give "12.34"; digits "1" with exponent 20 are padded
    // with zeros to twenty-one digits.
    const size_t intDigits = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
      out = digits + std::string(intDigits - digits.size(), '0');
    } else {
      out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  } else {
    // Example: "5e-01" gives "0.5"; exponent -6 puts five zeros after the point, giving
    // "0.000001".
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  return sign + out;
}

void appendJSONString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Most text needs no escape: it is copied a run at a time.
  auto plain = [](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) run++;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      i++;
      continue;
    }
    const decodedRune d = decodeRune(text, i);
    if (d.invalidByte()) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  out.push_back('"');
}

}  // namespace tarn
