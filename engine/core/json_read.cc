/*
 * Reads JSON leniently on top of nlohmann's parser. parseJSON turns the library's exceptions into
 * errors that carry a line and column, and it can record the top-level keys through a parser
 * callback. findMember and equalFold give key lookup that ignores letter case. Each readValue
 * overload converts one value: it leaves the target untouched on null and rejects wrong types or
 * out-of-range numbers.
 */
#include "core/json_read.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn {

namespace {

// "line L, column C" of the byte at 1-based offset `at`.
std::string positionOf(std::string_view text, size_t at) {
  const size_t end = std::min(at == 0 ? 0 : at - 1, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < end; i++) {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

errorOr<json> parseJSON(std::string_view text, std::vector<std::string>* topKeys) {
  try {
    if (topKeys == nullptr) return json::parse(text.begin(), text.end());
    // Key events at depth 1 belong to the top-level object. Returning true keeps every parsed
    // value, so the callback only observes.
    json::parser_callback_t keys = [topKeys](int depth, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::key && depth == 1) topKeys->push_back(parsed.get<std::string>());
      return true;
    };
    return json::parse(text.begin(), text.end(), keys);
  } catch (const json::parse_error& e) {
    return error("invalid JSON at " + positionOf(text, e.byte));
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // ASCII-only folding: adding 32 maps 'A'..'Z' onto 'a'..'z'. Bytes of UTF-8 sequences are
    // compared as they are.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const json* findMember(const json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  // The exact match comes first, so a key that differs only in case never shadows it. The fallback
  // scan follows the object's key order, which nlohmann's default map keeps sorted.
  auto exact = obj.find(std::string(name));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

bool readValue(const json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool readValue(const json& v, int64_t& out) {
  if (v.is_null()) return true;
  // Non-negative integers from parsed text may be stored as unsigned, hence the second branch with
  // its range check: 9223372036854775808 is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

bool readValue(const json& v, int& out) {
  // Seeded with out, so a null (which the int64 read leaves alone) writes back the same int.
  // 3000000000 passes the int64 read but fails the int range check.
  int64_t wide = out;
  if (!readValue(v, wide)) return false;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(wide);
  return true;
}

bool readValue(const json& v, double& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  // NaN and infinities are refused. Integers pass is_number and are converted to double.
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

bool readValue(const json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool readValue(const json& v, timestamp& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  // Any string that timestamp::parse refuses fails the read and leaves out unchanged.
  auto t = timestamp::parse(v.get_ref<const std::string&>());
  if (!t) return false;
  out = *t;
  return true;
}

}  // namespace tarn
