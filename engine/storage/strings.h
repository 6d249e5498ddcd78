#pragma once

// Small text helpers of the storage explorer: ASCII case changes for names,
// extensions and option values (which only ever compare against ASCII
// words), and splitting at a separator.

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"  // lowerASCII

namespace tarn {

inline std::string upperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The pieces between separators, empty ones included: "a//b" gives "a",
// "" and "b"; "" gives one empty piece. Views into `text`.
inline std::vector<std::string_view> splitAt(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace tarn
