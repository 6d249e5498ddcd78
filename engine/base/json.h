#pragma once

// Writing JSON the way every file and output of tarn looks: records in field
// order, sorted map keys, HTML-safe string escapes, shortest round-trip
// floats, RFC 3339 times. Two layouts: indented by two spaces (documents and
// --json output) and compact (stream lines and JSON-lines files).
//
// A record type gets a free function `void writeJSON(jsonWriter&, const T&)`
// found by argument-dependent lookup; lists, maps and scalars are built in.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"

namespace tarn {

class jsonWriter {
 public:
  explicit jsonWriter(bool indent) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Starts a member of the current object; the next value written is its value.
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void integer(int64_t v);
  void number(double v);
  void string(std::string_view v);
  void time(const timestamp& t) { string(t.format()); }
  // Already encoded JSON text, written as the next value unchanged; the
  // caller makes sure it is valid and laid out as this writer's output.
  void raw(std::string_view encoded);

  // Field helpers for records.
  template <class T>
  void field(std::string_view name, const T& value);
  // Left out when the value is "", 0, false or an empty list.
  template <class T>
  void fieldOmitEmpty(std::string_view name, const T& value);
  // A list written as null when it has no elements: our records keep "never
  // filled" and "empty" as one state.
  template <class T>
  void listOrNull(std::string_view name, const std::vector<T>& list);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  struct level {
    bool object;
    int count;
  };
  bool indent_;
  bool afterKey_ = false;
  std::vector<level> stack_;
  std::string out_;
};

// Appends the JSON text of a string (with quotes) to out.
void appendJSONString(std::string& out, std::string_view text);
// The shortest text of a float that reads back to the same value, fixed
// notation from 1e-6 up to 1e21, exponent form beyond ("1e+21", "1e-7").
std::string jsonNumberText(double v);

inline void writeJSON(jsonWriter& w, bool v) { w.boolean(v); }
inline void writeJSON(jsonWriter& w, int v) { w.integer(v); }
inline void writeJSON(jsonWriter& w, int64_t v) { w.integer(v); }
inline void writeJSON(jsonWriter& w, double v) { w.number(v); }
inline void writeJSON(jsonWriter& w, std::string_view v) { w.string(v); }
inline void writeJSON(jsonWriter& w, const std::string& v) { w.string(v); }
inline void writeJSON(jsonWriter& w, const char* v) { w.string(v); }
inline void writeJSON(jsonWriter& w, const timestamp& v) { w.time(v); }

template <class T>
void writeJSON(jsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& v : list) writeJSON(w, v);
  w.endArray();
}

template <class T>
void writeJSON(jsonWriter& w, const std::optional<T>& v) {
  if (v) {
    writeJSON(w, *v);
  } else {
    w.null();
  }
}

// A shared record, or null when there is none.
template <class T>
void writeJSON(jsonWriter& w, const std::shared_ptr<T>& v) {
  if (v) {
    writeJSON(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void writeJSON(jsonWriter& w, const std::map<std::string, T>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) {  // std::map orders keys bytewise
    w.key(k);
    writeJSON(w, v);
  }
  w.endObject();
}

template <class T>
void jsonWriter::field(std::string_view name, const T& value) {
  key(name);
  writeJSON(*this, value);
}

namespace json_detail {
inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(std::string_view v) { return v.empty(); }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(int v) { return v == 0; }
inline bool isEmpty(int64_t v) { return v == 0; }
inline bool isEmpty(double v) { return v == 0; }
template <class T>
bool isEmpty(const std::vector<T>& v) { return v.empty(); }
template <class T>
bool isEmpty(const std::map<std::string, T>& v) { return v.empty(); }
}  // namespace json_detail

template <class T>
void jsonWriter::fieldOmitEmpty(std::string_view name, const T& value) {
  if (json_detail::isEmpty(value)) return;
  field(name, value);
}

template <class T>
void jsonWriter::listOrNull(std::string_view name, const std::vector<T>& list) {
  key(name);
  if (list.empty()) {
    null();
  } else {
    writeJSON(*this, list);
  }
}

// The value as indented JSON followed by one newline (documents, --json).
template <class T>
std::string encodeIndented(const T& value) {
  jsonWriter w(/*indent=*/true);
  writeJSON(w, value);
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

// The value as one compact line, newline included (streams, JSON lines).
template <class T>
std::string encodeLine(const T& value) {
  jsonWriter w(/*indent=*/false);
  writeJSON(w, value);
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

// A list that is written as null when it has no elements.
template <class T>
std::optional<std::vector<T>> nullWhenEmpty(const std::vector<T>& list) {
  if (list.empty()) return std::nullopt;
  return list;
}

// Writes the value to `out` as indented JSON and a newline. A failed write
// is not reported here: the command's exit status tells it
// (platform/output.h).
template <class T>
void printJSON(std::FILE* out, const T& value) {
  const std::string text = encodeIndented(value);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace tarn
