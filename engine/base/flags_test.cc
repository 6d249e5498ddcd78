#include "base/flags.h"

#include <optional>

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Flags, GenericRule) {
  parsedArgs p = parseFlags({"--json", "plan", "--min", "500MB", "---kind=video=x", "-only", "-x5",
                             "json=false", "", "-", "--", "--port"});
  EXPECT_TRUE(p.flags.has("json"));
  EXPECT_EQ(p.flags.get("min"), "500MB");
  EXPECT_EQ(p.flags.get("kind"), "video=x");
  EXPECT_TRUE(p.flags.has("only"));
  EXPECT_EQ(p.flags.get("only"), "");
  EXPECT_TRUE(p.flags.has("x5"));
  EXPECT_TRUE(p.flags.has(""));
  EXPECT_TRUE(p.flags.has("port"));
  EXPECT_EQ(p.flags.get("port"), "");
  EXPECT_EQ(p.words, (std::vector<std::string>{"plan", "json=false", ""}));
  EXPECT_FALSE(p.flags.has("absent"));
  EXPECT_EQ(p.flags.names(), (std::vector<std::string>{"json", "min", "kind", "only", "x5", "", "port"}));
}

TEST(Flags, NegativeNumbersAreValues) {
  parsedArgs p = parseFlags({"floor", "-1", "--min", "-5", "-2.5e3", "--kind", "-", "-1x", "-inf"});
  EXPECT_EQ(p.words, (std::vector<std::string>{"floor", "-1", "-2.5e3"}));
  EXPECT_EQ(p.flags.get("min"), "-5");
  EXPECT_EQ(p.flags.get("kind"), "");  // a lone dash is still a flag
  EXPECT_TRUE(p.flags.has("1x"));
  EXPECT_TRUE(p.flags.has("inf"));
}

TEST(Flags, UnknownFlagsAndUsage) {
  const std::vector<flagSpec> free = {{"floor"}, {"only", "IDS"}, {"dry-run"}, {"yes"}, {"y", "", false}};
  // The refusal as it is printed after "tarn: ", or none.
  struct {
    std::vector<std::string> args;
    std::optional<std::string> refused;
  } cases[] = {
      {{}, std::nullopt},
      {{"--yes", "-y", "--only=a,b", "---floor", "--dry-run", "--only="}, std::nullopt},
      {{"--yes", "--dryrun"}, "unknown flag --dryrun"},
      {{"--olny", "temp-leftovers", "--json"}, "unknown flag --olny"},
      {{"--min", "5", "--yes"}, "unknown flag --min"},
      {{"--"}, "unknown flag --"},
      // Echoed with the dashes it was typed with, without a value.
      {{"-x"}, "unknown flag -x"},
      {{"---x=1"}, "unknown flag ---x"},
      {{"-"}, "unknown flag -"},
      {{"-a\x1b"}, "unknown flag -a\\x1b"},
      // A switch is present or absent: a value would be read as presence.
      {{"--yes=false"}, "--yes=false: --yes takes no value"},
      {{"--dry-run=true", "--bogus"}, "--dry-run=true: --dry-run takes no value"},
      {{"-y="}, "-y=: -y takes no value"},
      {{"--yes", "--floor=a=b"}, "--floor=a=b: --floor takes no value"},
      // The first refusal in the order given, even when a later one repeats the flag cleanly.
      {{"--bogus", "--yes=no"}, "unknown flag --bogus"},
      {{"--yes=no", "--yes"}, "--yes=no: --yes takes no value"},
  };
  for (const auto& c : cases) {
    const std::optional<refusedFlag> bad = unknownFlag(parseFlags(c.args).flags, free);
    EXPECT_EQ(bad ? std::optional(refusedFlagMessage(*bad)) : std::nullopt, c.refused) << c.args.back();
  }
  EXPECT_EQ(commandUsage("free", free, ""), "tarn free [--floor] [--only IDS] [--dry-run] [--yes]");
  EXPECT_EQ(commandUsage("config", {}, "[NAME VALUE]"), "tarn config [NAME VALUE]");
}

TEST(Flags, LastOccurrenceWinsAndEqualsForm) {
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
      // Format characters, spaces other than the ASCII one, unassigned code points.
      {"\xD8\x9C", "\"\\u061c\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"\xF0\x9D\x85\xB3", "\"\\U0001d173\""},
      {"a\xC2\xA0" "b", "\"a\\u00a0b\""},
      {"\xE2\x80\x80\xE3\x80\x80", "\"\\u2000\\u3000\""},
      {"\xCD\xB8", "\"\\u0378\""},
      // Marks, symbols and other scripts print as they are.
      {"e\xCC\x81 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5", "\"e\xCC\x81 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

}  // namespace
}  // namespace tarn
