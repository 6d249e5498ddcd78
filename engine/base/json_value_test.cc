/*
 * Tests jsonValue together with the reader and writer: object key order and replacement, number
 * kinds through parsing and encoding, and error messages that give a line and column. It also
 * covers parsing a leading value only, and parsing with a member filter or with a list of
 * top-level keys. encodeLine output is the observable form most cases check.
 */
#include "base/json_value.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_read.h"

namespace tarn {
namespace {

TEST(JsonValue, ObjectsKeepKeysOnceInByteOrder) {
  // Keys are given out of order and "b" twice. The encoding must be bytewise sorted, with
  // uppercase "Z" before lowercase and é last because its lead byte 0xC3 sorts after ASCII, and
  // "b" must hold 2.
  jsonValue v = jsonValue::object({{"b", 1}, {"a", "x"}, {"b", 2}, {"\xc3\xa9", true}, {"Z", nullptr}});
  EXPECT_EQ(encodeLine(v), "{\"Z\":null,\"a\":\"x\",\"b\":2,\"\xc3\xa9\":true}\n");
  // Setting an existing key replaces its value in place, so the member order is unchanged.
  v.set("a", jsonValue::array({1.5, "y"}));
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->size(), 2u);
  EXPECT_EQ(v.find("A"), nullptr);  // exact keys only; findMember folds case
  EXPECT_EQ(findMember(v, "A"), v.find("a"));
  EXPECT_EQ(encodeLine(v), "{\"Z\":null,\"a\":[1.5,\"y\"],\"b\":2,\"\xc3\xa9\":true}\n");
}

TEST(JsonValue, NumbersKeepTheirKind) {
  // 9223372036854775807 is INT64_MAX and stays signed; the next value is beyond the signed range
  // and must come back unsigned; 1.0 and 2e3 stay floats although they are whole.
  const jsonValue v = *parseJSON(R"([7, -7, 9223372036854775807, 18446744073709551615, 1.0, 2e3])");
  const auto& n = v.items();
  ASSERT_EQ(n.size(), 6u);
  EXPECT_TRUE(n[0].isSigned() && n[1].isSigned() && n[2].isSigned());
  EXPECT_TRUE(n[3].isUnsigned());
  EXPECT_TRUE(n[4].isFloat() && n[5].isFloat());
  int64_t i = 0;
  EXPECT_TRUE(readValue(n[2], i));
  EXPECT_FALSE(readValue(n[3], i));  // beyond the signed range
  EXPECT_FALSE(readValue(n[4], i));  // a float is no integer, whole or not
  double d = 0;
  EXPECT_TRUE(readValue(n[3], d));
  // Beyond the signed range, an integer is written as the float it rounds to.
  EXPECT_EQ(encodeLine(v), "[7,-7,9223372036854775807,18446744073709552000,1,2000]\n");
}

TEST(JsonParse, ErrorsTellWhere) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "invalid JSON at line 1, column "},
      {"{\n  \"a\": tru\n}", "invalid JSON at line 2, column "},
      {"[1] 2", "invalid JSON at line 1, column "},
      {"[1e400]", "number overflow"},
  };
  // Only a substring of each message is matched, so a column number can change without breaking a
  // case.
  for (const auto& c : cases) {
    const auto v = parseJSON(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_NE(v.err().message().find(c.error), std::string::npos) << c.text << ": " << v.err().message();
  }
  // isJSON allows surrounding white space but no trailing text.
  EXPECT_TRUE(isJSON(" {\"a\": [null]} "));
  EXPECT_FALSE(isJSON("{\"a\": [null]} x"));
}

TEST(JsonParse, LeadingValueIgnoresTheRest) {
  // Text after the first complete value is ignored, even an unbalanced brace; a value cut short
  // still fails.
  const auto v = parseLeadingJSON(R"({"mode":"floor"} x {)");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(encodeLine(*v), "{\"mode\":\"floor\"}\n");
  EXPECT_FALSE(parseLeadingJSON(R"({"mode":)").ok());
}

TEST(JsonParse, KeptMembersOnlyAndTopKeysInOrder) {
  const std::string text = R"({"b":1,"plan":[{"auto":true,"why":"x"},{"skip":{"deep":[1]}}],"A":{"auto":2},"b":3})";
  // The filter receives nesting depth and key. Depth 1 keeps only "plan" and "A", and deeper
  // levels keep only "auto", so the second plan entry becomes an empty object.
  const auto kept = parseJSON(text, [](int depth, std::string_view key) {
    if (depth == 1) return key == "plan" || key == "A";
    return key == "auto";
  });
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(encodeLine(*kept), "{\"A\":{\"auto\":2},\"plan\":[{\"auto\":true},{}]}\n");
  // A member left out is still checked.
  EXPECT_FALSE(parseJSON(R"({"skip":[1,})", [](int, std::string_view) { return false; }).ok());

  std::vector<std::string> keys;
  // The keys vector receives the top-level keys in text order with repeats, while the value keeps
  // only the last "b".
  const auto all = parseJSON(text, &keys);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "plan", "A", "b"}));
  EXPECT_EQ(all->find("b")->asSigned(), 3);  // the last of a repeated key
}

}  // namespace
}  // namespace tarn
