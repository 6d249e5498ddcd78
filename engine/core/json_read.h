#pragma once

// Reading our JSON files back with the forgiving rules they were always read
// with: keys matched without regard to letter case (an exact match first),
// unknown keys ignored, null leaving a field as it was, and a value of the
// wrong type failing the whole read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/timestamp.h"

namespace tarn {

using json = nlohmann::json;

// Parses a whole JSON text; anything but white space after the value fails
// ("invalid JSON at line 2, column 8"). With `topKeys`, it also receives the
// keys of the top-level object in the order the text writes them, repeats
// included (the parsed object itself keeps each key once, with its last
// value), for reading a document key by key in the order written, each
// later repeat applied over the earlier ones.
errorOr<json> parseJSON(std::string_view text, std::vector<std::string>* topKeys = nullptr);

// Whether two keys are equal without regard to ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);

// The member of an object named `name`: an exact match, else the first
// member whose key equals it without regard to ASCII case. nullptr when the
// object has none or `obj` is not an object.
const json* findMember(const json& obj, std::string_view name);

// Reads one value into `out`. A JSON null leaves `out` unchanged; a value of
// another type returns false. Integers must be whole numbers in range.
bool readValue(const json& v, bool& out);
bool readValue(const json& v, int& out);
bool readValue(const json& v, int64_t& out);
bool readValue(const json& v, double& out);
bool readValue(const json& v, std::string& out);
bool readValue(const json& v, timestamp& out);

template <class T>
bool readValue(const json& v, std::vector<T>& out) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (!readValue(e, item)) return false;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return true;
}

// Whether a value can be read as a record: an object, or null (no change).
inline bool objectOrNull(const json& v) { return v.is_object() || v.is_null(); }

// Reads the member `name` of `obj` into `out` when present; false only on a
// type error.
template <class T>
bool readField(const json& obj, std::string_view name, T& out) {
  const json* v = findMember(obj, name);
  return v == nullptr || readValue(*v, out);
}

}  // namespace tarn
