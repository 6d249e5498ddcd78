#pragma once

// One JSON value of any type: what the reader (base/json_read.h) parses a text
// into, and what a caller builds when it answers with free-form JSON. Objects
// keep each key once, in bytewise key order; a key set again replaces the
// value. Numbers keep the type the text gave them: a signed integer, an
// unsigned integer beyond the signed range, or a float.
//
// A plain value type: copies are independent, and a value no thread changes
// may be read from many threads.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn {

class jsonWriter;

class jsonValue {
 public:
  struct member;
  using array_t = std::vector<jsonValue>;
  using object_t = std::vector<member>;  // sorted by key, keys unique

  jsonValue() = default;  // null
  jsonValue(std::nullptr_t) {}
  jsonValue(bool v) : value_(v) {}
  jsonValue(int v) : value_(int64_t{v}) {}
  jsonValue(int64_t v) : value_(v) {}
  jsonValue(uint64_t v) : value_(v) {}
  jsonValue(double v) : value_(v) {}
  jsonValue(std::string v) : value_(std::move(v)) {}
  jsonValue(std::string_view v) : value_(std::string(v)) {}
  jsonValue(const char* v) : value_(std::string(v)) {}

  // {"key": value, ...}; a repeated key keeps its last value.
  static jsonValue object(std::initializer_list<member> members = {});
  static jsonValue array(std::initializer_list<jsonValue> items = {});

  bool isNull() const { return value_.index() == 0; }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  // A signed integer, or an unsigned one beyond the signed range.
  bool isInteger() const { return isSigned() || isUnsigned(); }
  bool isSigned() const { return std::holds_alternative<int64_t>(value_); }
  bool isUnsigned() const { return std::holds_alternative<uint64_t>(value_); }
  bool isFloat() const { return std::holds_alternative<double>(value_); }
  bool isNumber() const { return isInteger() || isFloat(); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isArray() const { return std::holds_alternative<array_t>(value_); }
  bool isObject() const { return std::holds_alternative<object_t>(value_); }

  // Each accessor expects the matching type (checked by the caller).
  bool asBool() const { return std::get<bool>(value_); }
  int64_t asSigned() const { return std::get<int64_t>(value_); }
  uint64_t asUnsigned() const { return std::get<uint64_t>(value_); }
  // Any number as a float.
  double asDouble() const;
  const std::string& asString() const { return std::get<std::string>(value_); }

  // The elements of an array, the members of an object; empty for any other type.
  const array_t& items() const;
  const object_t& members() const;
  // Elements of an array or members of an object; 0 for any other type.
  size_t size() const;

  // The member whose key is exactly `key`; nullptr when there is none or
  // this is not an object.
  const jsonValue* find(std::string_view key) const;

  // Building: set turns null into an object, push turns null into an array;
  // each returns the value as stored, valid until this value changes again.
  jsonValue& set(std::string key, jsonValue value);
  jsonValue& push(jsonValue value);

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, array_t, object_t> value_;
};

struct jsonValue::member {
  std::string key;
  jsonValue value;
};

// Any value, with the writer's escaping and number rules; an unsigned integer
// beyond the signed range is written as a float.
void writeJSON(jsonWriter& w, const jsonValue& v);

}  // namespace tarn
