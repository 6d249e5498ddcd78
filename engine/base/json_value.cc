/*
 * Implements jsonValue's building, lookup and output. An object is a vector of members kept sorted
 * by key, so set inserts at the lower-bound position and find binary-searches that same position.
 * set and push first turn a null value into an object or an array. object() builds by repeated
 * set, which is why a later duplicate key overwrites an earlier one. writeJSON walks a value
 * recursively, making one jsonWriter call per scalar and emitting object members in their stored
 * key order.
 */
#include "base/json_value.h"

#include <algorithm>

#include "base/json.h"

namespace tarn {

namespace {

// The first member whose key is not below `key`.
template <class Members>
auto lowerBound(Members& members, std::string_view key) {
  // Relies on the members being sorted by std::string's bytewise order; a vector built out of
  // order would make find and set miss keys. The comparator takes a string_view, so a lookup
  // copies no string.
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const jsonValue::member& m, std::string_view k) { return m.key < k; });
}

}  // namespace

jsonValue jsonValue::object(std::initializer_list<member> members) {
  jsonValue v;
  v.value_ = object_t{};
  // Going through set keeps members sorted and unique: for {"b",1},{"a","x"},{"b",2} the second
  // "b" finds the existing slot and replaces 1 with 2.
  for (const member& m : members) v.set(m.key, m.value);
  return v;
}

jsonValue jsonValue::array(std::initializer_list<jsonValue> items) {
  jsonValue v;
  v.value_ = array_t(items);
  return v;
}

double jsonValue::asDouble() const {
  // Integers are converted, so a large uint64_t may round; any non-number reaches std::get and
  // throws std::bad_variant_access.
  if (isSigned()) return static_cast<double>(asSigned());
  if (isUnsigned()) return static_cast<double>(asUnsigned());
  return std::get<double>(value_);
}

const jsonValue::array_t& jsonValue::items() const {
  // A function-local static gives a non-array a stable empty reference to return rather than a
  // temporary.
  static const array_t kNone;
  const array_t* a = std::get_if<array_t>(&value_);
  return a != nullptr ? *a : kNone;
}

const jsonValue::object_t& jsonValue::members() const {
  static const object_t kNone;
  const object_t* o = std::get_if<object_t>(&value_);
  return o != nullptr ? *o : kNone;
}

size_t jsonValue::size() const {
  // Every non-array falls through to members(), which yields the empty static for scalars, so
  // their size is 0.
  if (isArray()) return items().size();
  return members().size();
}

const jsonValue* jsonValue::find(std::string_view key) const {
  const object_t* o = std::get_if<object_t>(&value_);
  if (o == nullptr) return nullptr;
  auto it = lowerBound(*o, key);
  return it != o->end() && it->key == key ? &it->value : nullptr;
}

jsonValue& jsonValue::set(std::string key, jsonValue value) {
  // Only null is converted; an existing array or scalar makes the std::get below throw
  // std::bad_variant_access.
  if (isNull()) value_ = object_t{};
  object_t& o = std::get<object_t>(value_);
  auto it = lowerBound(o, key);
  if (it != o.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    // Inserting before the lower bound keeps the order, and the iterator is reassigned because
    // insertion may reallocate and invalidate the old one.
    it = o.insert(it, member{std::move(key), std::move(value)});
  }
  // The reference points into the vector, so a later set or push that reallocates it leaves the
  // reference dangling.
  return it->value;
}

jsonValue& jsonValue::push(jsonValue value) {
  if (isNull()) value_ = array_t{};
  return std::get<array_t>(value_).emplace_back(std::move(value));
}

void writeJSON(jsonWriter& w, const jsonValue& v) {
  if (v.isBool()) {
    w.boolean(v.asBool());
  } else if (v.isSigned()) {
    w.integer(v.asSigned());
  } else if (v.isUnsigned()) {
    const uint64_t u = v.asUnsigned();
    // 18446744073709551615 is above INT64_MAX, so it is written as a double, which holds 2^64.
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      w.integer(static_cast<int64_t>(u));
    } else {
      w.number(static_cast<double>(u));
    }
  } else if (v.isFloat()) {
    w.number(v.asDouble());
  } else if (v.isString()) {
    w.string(v.asString());
  } else if (v.isArray()) {
    w.beginArray();
    for (const jsonValue& e : v.items()) writeJSON(w, e);
    w.endArray();
  } else if (v.isObject()) {
    w.beginObject();
    for (const jsonValue::member& m : v.members()) {
      w.key(m.key);
      writeJSON(w, m.value);
    }
    w.endObject();
  } else {
    // Only the monostate alternative reaches this branch.
    w.null();
  }
}

}  // namespace tarn
