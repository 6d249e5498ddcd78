#pragma once

// A record's JSON keys written down once, for the writer and the reader both.
// A record lists its fields in one function object that takes the record
// (const or not) and a visitor, and calls the visitor with each key, member
// and how the writer shows an empty value:
//
//   constexpr auto partFields = [](auto& r, auto&& field) {
//     field("label", r.Label);
//     field("bytes", r.Bytes, omitEmpty);  // or emptyAsNull for a list
//   };
//   void writeJSON(jsonWriter& w, const Part& v) { writeFields(w, v, partFields); }
//   bool readValue(const jsonValue& v, Part& o) { return readFields(v, o, partFields); }
//
// The writer writes the fields in the listed order; the reader follows the
// rules of base/json_read.h (keys matched without regard to case, unknown
// keys ignored, null leaving a field as it was) and stops at the first field
// of the wrong type.

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace tarn {

// How the writer shows a field whose value is empty ("", 0, false, no
// elements), given as a third argument: left out, or (lists) written as
// null. Without one the value is written as it is.
// emptyAsNullIf{&flag} keeps "never filled" apart from "empty" for one list:
// the writer writes an empty list as null only when the flag is set, and the
// reader sets the flag when the key is missing or null.
struct omitEmptyTag {};
struct emptyAsNullTag {};
template <class Flag>
struct emptyAsNullIf {
  Flag* null;
};
inline constexpr omitEmptyTag omitEmpty{};
inline constexpr emptyAsNullTag emptyAsNull{};

namespace json_detail {

struct fieldWriter {
  jsonWriter& w;
  template <class T>
  void operator()(std::string_view key, const T& value) const { w.field(key, value); }
  template <class T>
  void operator()(std::string_view key, const T& value, omitEmptyTag) const { w.fieldOmitEmpty(key, value); }
  template <class T>
  void operator()(std::string_view key, const std::vector<T>& list, emptyAsNullTag) const { w.listOrNull(key, list); }
  template <class T>
  void operator()(std::string_view key, const std::vector<T>& list, emptyAsNullIf<const bool> style) const {
    if (*style.null) {
      w.listOrNull(key, list);
    } else {
      w.field(key, list);
    }
  }
};

struct fieldReader {
  const jsonValue& v;
  bool ok = true;
  template <class T, class... Style>
  void operator()(std::string_view key, T& out, Style...) { ok = ok && readField(v, key, out); }
  template <class T>
  void operator()(std::string_view key, T& out, emptyAsNullIf<bool> style) {
    if (v.isObject()) {
      const jsonValue* member = findMember(v, key);
      *style.null = member == nullptr || member->isNull();
    }
    ok = ok && readField(v, key, out);
  }
};

}  // namespace json_detail

template <class Record, class Fields>
void writeFields(jsonWriter& w, const Record& r, const Fields& fields) {
  w.beginObject();
  fields(r, json_detail::fieldWriter{w});
  w.endObject();
}

template <class Record, class Fields>
bool readFields(const jsonValue& v, Record& r, const Fields& fields) {
  if (!objectOrNull(v)) return false;
  json_detail::fieldReader reader{v};
  fields(r, reader);
  return reader.ok;
}

}  // namespace tarn
