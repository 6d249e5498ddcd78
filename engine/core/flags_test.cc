/*
 * Checks the argument rule and quote against tables of cases, including "", "-", "--", values that
 * start with a dash, and bytes that are not UTF-8.
 */
#include "core/flags.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Flags, GenericRule) {
  // "-5" is a flag, so "only" gets no value; "--port" comes last with nothing after it, so it also
  // gets "".
  parsedArgs p = parseFlags({"--json", "plan", "--min", "500MB", "---kind=video=x", "-only", "-5",
                             "json=false", "", "-", "--", "--port"});
  EXPECT_TRUE(p.flags.has("json"));
  EXPECT_EQ(p.flags.get("min"), "500MB");
  EXPECT_EQ(p.flags.get("kind"), "video=x");
  EXPECT_TRUE(p.flags.has("only"));
  EXPECT_EQ(p.flags.get("only"), "");
  EXPECT_TRUE(p.flags.has("5"));
  // Both "-" and "--" strip to the flag named "".
  EXPECT_TRUE(p.flags.has(""));
  EXPECT_TRUE(p.flags.has("port"));
  EXPECT_EQ(p.flags.get("port"), "");
  EXPECT_EQ(p.words, (std::vector<std::string>{"plan", "json=false", ""}));
  EXPECT_FALSE(p.flags.has("absent"));
}

TEST(Flags, LastOccurrenceWinsAndEqualsForm) {
  // "--min 2" comes after "--min=1" and wins; "--every=" sets the flag with an empty value.
  parsedArgs p = parseFlags({"--min=1", "--min", "2", "--json=false", "--every=", "--unused", "180d"});
  EXPECT_EQ(p.flags.get("min"), "2");
  EXPECT_EQ(p.flags.get("json"), "false");
  EXPECT_TRUE(p.flags.has("every"));
  EXPECT_EQ(p.flags.get("unused"), "180d");
  EXPECT_TRUE(p.words.empty());
}

TEST(Flags, Quote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"bogus", "\"bogus\""},
      {"a\"b\\", "\"a\\\"b\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\x8B", "\"\\u200b\""},
      {"\xF3\xB0\x80\x80", "\"\\U000f0000\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

}  // namespace
}  // namespace tarn
