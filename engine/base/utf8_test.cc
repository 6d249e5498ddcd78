/*
 * Tests the UTF-8 helpers, from decoding one rune up to trimming, splitting, cutting and repairing
 * text. One rule runs through every case: a byte that does not begin a complete, shortest-form
 * sequence for a code point up to U+10FFFF is taken alone, as one error rune. Counting, prefixes
 * and validUTF8 each follow that rule byte by byte.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// Every case decodes at offset 0. A rejected sequence reports kRuneError with size 1, so a caller
// steps one byte and tries again. An encoded U+FFFD reports the same rune with size 3, so only the
// size tells real text apart from bad bytes.
TEST(Utf8, DecodeRuneTakesValidSequencesAndOneByteOfAnythingElse) {
  struct Case {
    std::string text;
    char32_t rune;
    size_t size;
  };
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},                  // é
      {"\xe2\x80\xa6", 0x2026, 3},            // …
      {"\xf0\x9f\x98\x80", 0x1F600, 4},       // emoji
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},      // last code point
      {"\xc0\x80", kRuneError, 1},            // overlong NUL
      {"\xe0\x80\xaf", kRuneError, 1},        // overlong "/"
      {"\xf0\x80\x80\xaf", kRuneError, 1},    // overlong "/"
      {"\xed\xa0\x80", kRuneError, 1},        // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},    // past U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe2\x80", kRuneError, 1},            // cut short
      {"\x80", kRuneError, 1},                // lone continuation
      {"\xef\xbf\xbd", kRuneError, 3},        // a real U+FFFD
  };
  for (const Case& c : cases) {
    const decodedRune d = decodeRune(c.text, 0);
    EXPECT_EQ(d.rune, c.rune) << ::testing::PrintToString(c.text);
    EXPECT_EQ(d.size, c.size) << ::testing::PrintToString(c.text);
  }
  // An offset equal to the length gives size 0. That marks the end of the text, which a bad byte
  // (size 1) never does.
  EXPECT_EQ(decodeRune("ab", 2).size, 0u);
}

TEST(Utf8, RuneCountCountsEachInvalidByte) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("abc"), 3u);
  EXPECT_EQ(runeCount("a\xffé"), 3u);
  // The lead byte is rejected with size 1, and the lone continuation byte after it is then
  // rejected on its own, giving 1 + 1 = 2.
  EXPECT_EQ(runeCount("\xe2\x80"), 2u);  // a cut-off character is two stray bytes
  EXPECT_EQ(runeCount("日本"), 2u);
}

TEST(Utf8, WhiteSpaceIsUnicodeWhiteSpace) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(isUnicodeSpace(r)) << static_cast<uint32_t>(r);
  }
  // Zero-width space, the byte-order mark and U+180E are not space, and neither is kRuneError, so
  // bad bytes never count as space.
  for (char32_t r : {U'a', U'\0', U'\u200b', U'\ufeff', U'\u180e', kRuneError}) {
    EXPECT_FALSE(isUnicodeSpace(r)) << static_cast<uint32_t>(r);
  }
}

TEST(Utf8, TrimSpaceAndFields) {
  EXPECT_EQ(trimSpace(" \t\u00a0a b\u3000\n"), "a b");
  EXPECT_EQ(trimSpace("\xff "), "\xff");  // a stray byte is not space
  EXPECT_EQ(trimSpace(" \u2028 "), "");
  EXPECT_EQ(trimSpace(""), "");

  EXPECT_EQ(fields(""), std::vector<std::string>{});
  EXPECT_EQ(fields(" \n "), std::vector<std::string>{});
  EXPECT_EQ(fields(" a\u00a0b\u3000\u3000c\td\u0085e "),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(fields("zero\u200bwidth"), std::vector<std::string>{"zero\u200bwidth"});
}

// The limit counts bytes, and the result backs off to the last rune boundary at or before it.
// "aéx" with 2 gives "a", because é takes bytes 1 and 2. A limit past the end returns the whole
// text.
TEST(Utf8, PrefixAtRuneNeverEndsInsideACharacter) {
  EXPECT_EQ(prefixAtRune("abc", 5), "abc");
  EXPECT_EQ(prefixAtRune("aéx", 2), "a");
  EXPECT_EQ(prefixAtRune("aéx", 3), "aé");
  EXPECT_EQ(prefixAtRune("\xff\xff\xff", 2), "\xff\xff");
  EXPECT_EQ(prefixAtRune("é", 0), "");
}

TEST(Utf8, ValidUTF8ReplacesEachBadByteAsJSONShowsIt) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"plain é \uFFFD", "plain é \uFFFD"},
      {"a\xff" "b", "a\uFFFDb"},
      {"\xc3", "\uFFFD"},                   // cut off
      {"\xe2\x82", "\uFFFD\uFFFD"},        // cut off, two bytes
      {"\xc0\xaf", "\uFFFD\uFFFD"},        // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
  };
  // validUTF8 writes one U+FFFD per rejected byte, as decodeRune steps through them, and keeps a
  // real U+FFFD unchanged.
  for (const auto& c : cases) EXPECT_EQ(validUTF8(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace tarn
