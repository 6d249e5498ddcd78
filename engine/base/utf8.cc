/*
 * Decodes UTF-8 one character at a time with decodeRune, and every other helper steps through text
 * by the sizes it returns. A byte that starts no valid sequence counts as one character of size 1.
 * decodeRune gives size 0 only at or past the end, and each loop stops while the index is still
 * below the size.
 */
#include "base/utf8.h"

namespace tarn {
namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

decodedRune decodeRune(std::string_view text, size_t at) {
  if (at >= text.size()) return {kRuneError, 0};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const size_t left = text.size() - at;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const decodedRune invalid{kRuneError, 1};

  // The second byte's range depends on the first: it is what rules out
  // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
  size_t size;
  // Continuation bytes are 80..BF; E0, ED, F0 and F4 narrow the second byte. C0, C1 and F5..FF
  // match no branch and are invalid.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  // A sequence cut off by the end of the text.
  if (left < size) {
    // Still invalid as a whole, but the first byte stands alone either way.
    return invalid;
  }
  if (byte(1) < lo || byte(1) > hi) return invalid;
  for (size_t i = 2; i < size; i++) {
    if (!isContinuation(byte(i))) return invalid;
  }
  // Keeps the payload bits of the lead byte; for example, C3 A9 gives (0x03<<6)|0x29 = 0xE9.
  char32_t rune = b0 & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < size; i++) rune = (rune << 6) | (byte(i) & 0x3F);
  return {rune, size};
}

size_t runeCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += decodeRune(text, i).size) count++;
  return count;
}

std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    // Only a stray byte is replaced; a U+FFFD already encoded in the text is copied as it is.
    if (d.invalidByte()) {
      out += kRuneErrorUTF8;
    } else {
      out.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const decodedRune d = decodeRune(text, start);
    if (!isUnicodeSpace(d.rune)) break;
    start += d.size;
  }
  // Walking forward keeps the decoding identical to the one above; texts
  // here are lines, so the extra pass costs nothing that matters.
  size_t end = start;
  for (size_t i = start; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    // end moves past each non-space character, so trailing space is left out; text made only of
    // spaces gives an empty view.
    if (!isUnicodeSpace(d.rune)) end = i;
  }
  return text.substr(start, end - start);
}

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> words;
  size_t wordStart = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    if (isUnicodeSpace(d.rune)) {
      if (wordStart != std::string_view::npos) {
        words.emplace_back(text.substr(wordStart, i - wordStart));
        wordStart = std::string_view::npos;
      }
    } else if (wordStart == std::string_view::npos) {
      wordStart = i;
    }
    i += d.size;
  }
  // The last word, when the text does not end in space.
  if (wordStart != std::string_view::npos) words.emplace_back(text.substr(wordStart));
  return words;
}

std::string_view prefixAtRune(std::string_view text, size_t maxBytes) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + decodeRune(text, end).size;
    // Stops before a character that would cross maxBytes; "aé" (3 bytes) with maxBytes 2 gives
    // "a".
    if (next > maxBytes) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace tarn
