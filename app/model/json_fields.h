#pragma once

// Strict reading of the engine's JSON into the app's own records. The rules
// are those of a typed decoder: keys not asked for are ignored; an optional
// key that is absent or null gives none; a required key that is absent or
// null, or any asked-for key holding another JSON type, fails the whole
// decode. Integers must fit int64 exactly (2 and 2.0 read as 2; 2.5 and
// 1e30 fail). Used by report.cc, storage.cc and the dashboard's bridge.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

namespace tarn::room {

// The parsed text, or none when it is not one JSON value with nothing but
// white space after it.
std::optional<nlohmann::json> parseJson(std::string_view text);

// Reads the fields of one JSON object. The first failure sticks: ok() turns
// false and every later read returns an empty value, so a decoder reads all
// its fields and checks ok() once at the end.
class JsonFields {
 public:
  // A value that is not an object fails at once.
  explicit JsonFields(const nlohmann::json& value);

  bool ok() const { return ok_; }

  QString requiredString(const char* key);
  std::optional<QString> optionalString(const char* key);
  int64_t requiredInt(const char* key);
  std::optional<int64_t> optionalInt(const char* key);
  bool requiredBool(const char* key);
  std::optional<bool> optionalBool(const char* key);

  // A nested object read by `decode` (which returns none when it fails).
  template <class T, class Decode>
  std::optional<T> optionalObject(const char* key, Decode decode) {
    const nlohmann::json* value = present(key);
    if (!value) return std::nullopt;
    std::optional<T> decoded = decode(*value);
    if (!decoded) ok_ = false;
    return decoded;
  }

  // An array of objects, each read by `decode`; absent or null is empty, and
  // one element that fails fails the whole decode.
  template <class T, class Decode>
  std::vector<T> optionalArray(const char* key, Decode decode) {
    std::vector<T> out;
    const nlohmann::json* value = present(key);
    if (!value) return out;
    if (!value->is_array()) return fail(out);
    out.reserve(value->size());
    for (const nlohmann::json& element : *value) {
      std::optional<T> decoded = decode(element);
      if (!decoded) return fail(std::vector<T>());
      out.push_back(std::move(*decoded));
    }
    return out;
  }

 private:
  // The key's value when it is there and not null (and nothing has failed).
  const nlohmann::json* present(const char* key) const;
  const nlohmann::json* required(const char* key);
  template <class T>
  T fail(T empty) {
    ok_ = false;
    return empty;
  }

  const nlohmann::json& object_;
  bool ok_;
};

// Decodes one record: `read`(fields, record) reads its fields; none when
// any read failed.
template <class T, class Read>
std::optional<T> decodeObject(const nlohmann::json& value, Read read) {
  JsonFields fields(value);
  T record;
  read(fields, record);
  if (!fields.ok()) return std::nullopt;
  return record;
}

}  // namespace tarn::room
