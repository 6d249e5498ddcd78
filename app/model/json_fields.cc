/*
 * Reads typed fields from nlohmann JSON objects. JsonFields keeps one ok_ flag for a whole decode:
 * it starts false for a non-object, and a required field that is missing or a field present with
 * the wrong type can clear it. Null counts as absent everywhere. Callers read every field first
 * and check the flag afterwards. Numbers go through asInt64, which takes whole values only.
 */
#include "model/json_fields.h"

#include <cmath>

namespace tarn::room {

namespace {

// Accepts unsigned values up to INT64_MAX, signed integers, and floats that are finite, whole and
// in int64 range. So 25.0 gives 25, while 0.5, 1e30 or 2^64 as an unsigned give none.
std::optional<int64_t> asInt64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // [-2^63, 2^63) holds exactly the doubles that convert without loss.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> parseJson(std::string_view text) {
  try {
    // With exceptions off, a syntax error yields a discarded value instead of throwing. The catch
    // covers any exception that still escapes.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A non-object starts out failed, so present() returns null for every key.
JsonFields::JsonFields(const nlohmann::json& value) : object_(value), ok_(value.is_object()) {}

const nlohmann::json* JsonFields::present(const char* key) const {
  if (!ok_) return nullptr;
  auto it = object_.find(key);
  // A null value is treated as missing, so for an optional field it is simply absent.
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const nlohmann::json* JsonFields::required(const char* key) {
  const nlohmann::json* value = present(key);
  // Only a required field turns a missing value into a failure.
  if (!value) ok_ = false;
  return value;
}

QString JsonFields::requiredString(const char* key) {
  const nlohmann::json* value = required(key);
  if (!value) return QString();
  if (!value->is_string()) return fail(QString());
  return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<QString> JsonFields::optionalString(const char* key) {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) return fail(std::optional<QString>());
  return QString::fromStdString(value->get_ref<const std::string&>());
}

int64_t JsonFields::requiredInt(const char* key) {
  const nlohmann::json* value = required(key);
  if (!value) return 0;
  std::optional<int64_t> number = asInt64(*value);
  if (!number) return fail(int64_t{0});
  return *number;
}

std::optional<int64_t> JsonFields::optionalInt(const char* key) {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  std::optional<int64_t> number = asInt64(*value);
  // A present number that does not convert clears ok_ and returns none, unlike a missing one.
  if (!number) ok_ = false;
  return number;
}

bool JsonFields::requiredBool(const char* key) {
  const nlohmann::json* value = required(key);
  if (!value) return false;
  if (!value->is_boolean()) return fail(false);
  return value->get<bool>();
}

std::optional<bool> JsonFields::optionalBool(const char* key) {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) return fail(std::optional<bool>());
  return value->get<bool>();
}

}  // namespace tarn::room
