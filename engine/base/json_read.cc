#include "base/json_read.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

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

// Builds our value from the parser's events. Open arrays and objects sit on
// a stack of pointers into the tree; only the innermost one grows, so no
// pointer on the stack moves while it is open.
class valueBuilder {
 public:
  valueBuilder(std::vector<std::string>* topKeys, const jsonKeep* keep) : topKeys_(topKeys), keep_(keep) {}

  bool null() { return put(jsonValue()); }
  bool boolean(bool v) { return put(jsonValue(v)); }
  bool number_integer(int64_t v) { return put(jsonValue(v)); }
  bool number_unsigned(uint64_t v) {
    // The parser reads non-negative integers as unsigned; ours are signed
    // whenever they fit.
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return put(jsonValue(static_cast<int64_t>(v)));
    return put(jsonValue(v));
  }
  bool number_float(double v, const std::string&) { return put(jsonValue(v)); }
  bool string(std::string& v) { return put(jsonValue(std::move(v))); }
  bool binary(nlohmann::json::binary_t&) { return put(jsonValue()); }

  bool start_object(size_t) { return open(jsonValue::object()); }
  bool start_array(size_t) { return open(jsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    const int depth = static_cast<int>(open_.size()) + skipNesting_;
    if (depth == 1 && topKeys_ != nullptr) topKeys_->push_back(k);
    if (skipNesting_ > 0) return true;
    if (keep_ != nullptr && !(*keep_)(depth, k)) {
      skipNext_ = true;
      return true;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e);
    failedAt_ = parse != nullptr ? parse->byte : 0;
    failure_ = parse != nullptr ? "" : e.what();
    return false;
  }

  jsonValue& root() { return root_; }
  // After a failed parse: the byte the parser stopped at (1-based), or the
  // parser's own message when the text is well formed but out of range.
  size_t failedAt() const { return failedAt_; }
  const std::string& failure() const { return failure_; }

 private:
  // The slot the next value goes into.
  jsonValue* slot() {
    if (open_.empty()) return &root_;
    jsonValue* parent = open_.back();
    if (parent->isArray()) return &parent->push(jsonValue());
    return &parent->set(std::move(key_), jsonValue());
  }

  bool put(jsonValue v) {
    if (skipping()) return true;
    *slot() = std::move(v);
    return true;
  }

  bool open(jsonValue empty) {
    if (skipping()) {
      skipNesting_++;
      skipNext_ = false;
      return true;
    }
    jsonValue* at = slot();
    *at = std::move(empty);
    open_.push_back(at);
    return true;
  }

  bool close() {
    if (skipNesting_ > 0) {
      skipNesting_--;
      return true;
    }
    open_.pop_back();
    return true;
  }

  // Whether the current value belongs to a member left out; a scalar left
  // out ends the skip at once, a container when it closes.
  bool skipping() {
    if (skipNesting_ > 0) return true;
    if (!skipNext_) return false;
    skipNext_ = false;
    return true;
  }

  std::vector<std::string>* topKeys_;
  const jsonKeep* keep_;
  jsonValue root_;
  std::vector<jsonValue*> open_;
  std::string key_;
  bool skipNext_ = false;
  int skipNesting_ = 0;
  size_t failedAt_ = 0;
  std::string failure_;
};

errorOr<jsonValue> parseWith(std::string_view text, valueBuilder& builder, bool whole = true) {
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, whole);
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
  if (!ok) {
    if (!builder.failure().empty()) return error(builder.failure());
    return error("invalid JSON at " + positionOf(text, builder.failedAt()));
  }
  return std::move(builder.root());
}

}  // namespace

errorOr<jsonValue> parseJSON(std::string_view text, std::vector<std::string>* topKeys) {
  valueBuilder builder(topKeys, nullptr);
  return parseWith(text, builder);
}

errorOr<jsonValue> parseJSON(std::string_view text, const jsonKeep& keep) {
  valueBuilder builder(nullptr, &keep);
  return parseWith(text, builder);
}

errorOr<jsonValue> parseLeadingJSON(std::string_view text) {
  valueBuilder builder(nullptr, nullptr);
  return parseWith(text, builder, /*whole=*/false);
}

bool isJSON(std::string_view text) { return nlohmann::json::accept(text.begin(), text.end()); }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const jsonValue* findMember(const jsonValue& obj, std::string_view name) {
  if (const jsonValue* exact = obj.find(name)) return exact;
  for (const jsonValue::member& m : obj.members()) {
    if (equalFold(m.key, name)) return &m.value;
  }
  return nullptr;
}

bool readValue(const jsonValue& v, bool& out) {
  if (v.isNull()) return true;
  if (!v.isBool()) return false;
  out = v.asBool();
  return true;
}

bool readValue(const jsonValue& v, int64_t& out) {
  if (v.isNull()) return true;
  if (!v.isSigned()) return false;  // an unsigned value is beyond the signed range
  out = v.asSigned();
  return true;
}

bool readValue(const jsonValue& v, int& out) {
  int64_t wide = out;
  if (!readValue(v, wide)) return false;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(wide);
  return true;
}

bool readValue(const jsonValue& v, double& out) {
  if (v.isNull()) return true;
  if (!v.isNumber()) return false;
  const double d = v.asDouble();
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

bool readValue(const jsonValue& v, std::string& out) {
  if (v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.asString();
  return true;
}

bool readValue(const jsonValue& v, timestamp& out) {
  if (v.isNull()) return true;
  if (!v.isString()) return false;
  auto t = timestamp::parse(v.asString());
  if (!t) return false;
  out = *t;
  return true;
}

}  // namespace tarn
