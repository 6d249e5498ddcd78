#pragma once

// UTF-8 text read the way our users' tools count it: every byte that does not
// start a valid sequence is one character of its own, so a name with stray
// bytes still has a length, and white space is Unicode white space, not only
// ASCII.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr std::string_view kRuneErrorUTF8 = "\xEF\xBF\xBD";  // kRuneError written out

struct decodedRune {
  char32_t rune;  // kRuneError for a byte that starts no valid sequence
  size_t size;    // bytes taken: 1 to 4; 1 for an invalid byte; 0 at the end

  // A byte that starts no valid sequence (a real U+FFFD takes 3 bytes).
  bool invalidByte() const { return rune == kRuneError && size == 1; }
};

// The character starting at byte `at` of `text`. Overlong forms, surrogates,
// values past U+10FFFF and cut-off sequences give kRuneError with size 1.
decodedRune decodeRune(std::string_view text, size_t at);

// Characters in `text`, each invalid byte counting as one.
size_t runeCount(std::string_view text);

// `text` with each byte that starts no valid sequence replaced by U+FFFD,
// as every JSON text we write shows it.
std::string validUTF8(std::string_view text);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(char32_t rune);

// `text` without leading and trailing white space; a view into `text`.
std::string_view trimSpace(std::string_view text);

// The words of `text` separated by runs of white space; no empty words.
std::vector<std::string> fields(std::string_view text);

// `text` with A-Z turned to a-z and every other byte unchanged, for
// comparing against ASCII words and labels.
std::string lowerASCII(std::string_view text);

// The longest start of `text` of at most `maxBytes` bytes that does not end
// inside a multi-byte character.
std::string_view prefixAtRune(std::string_view text, size_t maxBytes);

}  // namespace tarn
