#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarn {

// A failure as a value: empty means success. Nothing in our own APIs throws;
// functions that can fail return an `error` or an `errorOr<T>`.
class error {
 public:
  error() = default;
  explicit error(std::string message) : message_(std::move(message)) {}

  // "<context>: <errno text>", with the errno text in lower case as the
  // tools and logs show it ("open /x: no such file or directory").
  static error fromErrno(std::string_view context, int err);

  bool ok() const { return message_.empty(); }
  explicit operator bool() const { return !message_.empty(); }  // true on failure
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The lower-case text of an errno value ("no such file or directory").
std::string errnoText(int err);

// A value or the error that kept it from being made.
template <class T>
class errorOr {
 public:
  errorOr(T value) : v_(std::move(value)) {}
  errorOr(error err) : v_(std::move(err)) {}

  bool ok() const { return std::holds_alternative<T>(v_); }
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  error err() const { return ok() ? error() : std::get<error>(v_); }

 private:
  std::variant<T, error> v_;
};

}  // namespace tarn
