#pragma once

// Reading our JSON files back with the forgiving rules they were always read
// with: keys matched without regard to letter case (an exact match first),
// unknown keys ignored, null leaving a field as it was, and a value of the
// wrong type failing the whole read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "base/timestamp.h"

namespace tarn {

// Parses a whole JSON text; anything but white space after the value fails
// ("invalid JSON at line 2, column 8"). With `topKeys`, it also receives the
// keys of the top-level object in the order the text writes them, repeats
// included (the parsed object itself keeps each key once, with its last
// value), for reading a document key by key in the order written, each
// later repeat applied over the earlier ones.
errorOr<jsonValue> parseJSON(std::string_view text, std::vector<std::string>* topKeys = nullptr);

// Parses keeping only the object members `keep` accepts: it is asked with
// the member's key and its depth (1 for the members of the top-level value,
// one more for each array or object around it). A member left out is still
// checked as JSON but never stored, which keeps a large document cheap to
// read when a few fields are wanted.
using jsonKeep = std::function<bool(int depth, std::string_view key)>;
errorOr<jsonValue> parseJSON(std::string_view text, const jsonKeep& keep);

// Parses the first JSON value of the text and ignores whatever follows it,
// as a reader of a stream of values would.
errorOr<jsonValue> parseLeadingJSON(std::string_view text);

// Whether the text is exactly one JSON value (white space around it allowed).
bool isJSON(std::string_view text);

// Whether two keys are equal without regard to ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);

// The member of an object named `name`: an exact match, else the first
// member whose key equals it without regard to ASCII case. nullptr when the
// object has none or `obj` is not an object.
const jsonValue* findMember(const jsonValue& obj, std::string_view name);

// Reads one value into `out`. A JSON null leaves `out` unchanged; a value of
// another type returns false. Integers must be whole numbers in range.
bool readValue(const jsonValue& v, bool& out);
bool readValue(const jsonValue& v, int& out);
bool readValue(const jsonValue& v, int64_t& out);
bool readValue(const jsonValue& v, double& out);
bool readValue(const jsonValue& v, std::string& out);
bool readValue(const jsonValue& v, timestamp& out);

template <class T>
bool readValue(const jsonValue& v, std::vector<T>& out) {
  if (v.isNull()) return true;
  if (!v.isArray()) return false;
  std::vector<T> list;
  list.reserve(v.size());
  for (const jsonValue& e : v.items()) {
    T item{};
    if (!readValue(e, item)) return false;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return true;
}

// Whether a value can be read as a record: an object, or null (no change).
inline bool objectOrNull(const jsonValue& v) { return v.isObject() || v.isNull(); }

// Reads the member `name` of `obj` into `out` when present; false only on a
// type error.
template <class T>
bool readField(const jsonValue& obj, std::string_view name, T& out) {
  const jsonValue* v = findMember(obj, name);
  return v == nullptr || readValue(*v, out);
}

}  // namespace tarn
