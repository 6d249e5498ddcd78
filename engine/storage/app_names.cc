/*
 * Implements the bundle-id and display-name helpers with byte-level ASCII tests and one utf8proc
 * category lookup. cleanName walks the text rune by rune, copying all but format runes and keeping
 * undecodable bytes; isLeftoverID and appNameFromID split on dots and judge each part. Nothing
 * holds state.
 */
#include "storage/app_names.h"

#include <array>

#include <utf8proc.h>

#include "base/utf8.h"
#include "storage/strings.h"

namespace tarn {

namespace {

// ASCII only: the bytes of a multibyte UTF-8 letter fail every class, so an accented part is never
// part of a leftover id.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }

template <class Allowed>
bool allOf(std::string_view part, Allowed allowed) {
  for (char c : part) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace

std::string cleanName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const decodedRune r = decodeRune(name, at);
    // An invalid byte skips the category lookup and is copied as it came.
    const bool format =
        !r.invalidByte() && utf8proc_category(static_cast<utf8proc_int32_t>(r.rune)) == UTF8PROC_CATEGORY_CF;
    if (!format) out.append(name.substr(at, r.size));
    at += r.size;
  }
  // Trimming runs after removal, so spaces reaching the ends once the marks go are trimmed too: a
  // mark, a space and a mark leave an empty name.
  return std::string(trimSpace(out));
}

std::string vendorOf(std::string_view bundleID) {
  const std::string low = lowerASCII(bundleID);
  const size_t first = low.find('.');
  // No dot, or a single dot as in "com.acme", returns the whole lower-cased id.
  if (first == std::string::npos) return low;
  const size_t second = low.find('.', first + 1);
  return second == std::string::npos ? low : low.substr(0, second);
}

bool isLeftoverID(std::string_view name) {
  const std::vector<std::string_view> parts = splitAt(name, '.');
  if (parts.size() < 3) return false;
  for (std::string_view p : parts) {
    // A leading, trailing or doubled dot makes an empty part, as in "com..editor", and fails; this
    // also makes the parts[0][0] read below valid.
    if (p.empty()) return false;
  }
  if (!isLower(parts[0][0]) ||
      !allOf(parts[0], [](char c) { return isLower(c) || isDigit(c) || c == '-'; })) {
    return false;
  }
  if (!allOf(parts[1], [](char c) { return isLetter(c) || isDigit(c) || c == '-'; })) return false;
  for (size_t i = 2; i < parts.size(); i++) {
    if (!allOf(parts[i], [](char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; })) {
      return false;
    }
  }
  return true;
}

std::string appNameFromID(std::string_view bundleID) {
  static constexpr std::array<std::string_view, 8> kGeneric = {"app",    "mac",    "osx",    "xos",
                                                              "macos", "client", "helper", "desktop"};
  const std::vector<std::string_view> parts = splitAt(bundleID, '.');
  if (parts.size() < 2) return std::string(bundleID);
  std::string vendor(parts[1]);
  // Only the first byte is upper-cased; the rest keeps its case, so "acme-labs" gives "Acme-labs".
  if (!vendor.empty()) vendor[0] = upperASCII(vendor.substr(0, 1))[0];
  const std::string_view last = parts.back();
  const std::string lowLast = lowerASCII(last);
  for (std::string_view word : kGeneric) {
    if (lowLast == word) return vendor;
  }
  // Compared without case against the raw vendor part, so "io.acme.ACME" gives just "Acme".
  if (lowLast == lowerASCII(parts[1])) return vendor;
  return vendor + " " + std::string(last);
}

}  // namespace tarn
