/*
 * Tests the writer's two layouts, its field helpers, string escaping and number text, and the
 * reader's parse and field rules, by comparing exact output strings.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json_read.h"

namespace tarn {
namespace {

// A record with one field for each helper: plain, omitted when empty, a timestamp, and a list
// written as null when empty.
struct sample {
  std::string id;
  int64_t bytes = 0;
  std::string note;
  bool auto_ = false;
  timestamp at;
  std::vector<std::string> tags;
};

void writeJSON(jsonWriter& w, const sample& s) {
  w.beginObject();
  w.field("id", s.id);
  w.field("bytes", s.bytes);
  w.fieldOmitEmpty("note", s.note);
  w.fieldOmitEmpty("auto", s.auto_);
  w.field("at", s.at);
  w.listOrNull("tags", s.tags);
  w.endObject();
}

TEST(JsonWriter, IndentedRecordLayout) {
  // The empty note and the false auto are left out, the default timestamp writes as year one, and
  // the empty tags list writes null.
  sample s{"go-build", 1234, "", false, timestamp(), {}};
  EXPECT_EQ(encodeIndented(s),
            "{\n  \"id\": \"go-build\",\n  \"bytes\": 1234,\n  \"at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"tags\": null\n}\n");
  s.note = "n";
  s.auto_ = true;
  s.tags = {"a", "b"};
  EXPECT_EQ(encodeLine(s),
            "{\"id\":\"go-build\",\"bytes\":1234,\"note\":\"n\",\"auto\":true,"
            "\"at\":\"0001-01-01T00:00:00Z\",\"tags\":[\"a\",\"b\"]}\n");
}

TEST(JsonWriter, EmptyContainersInlineAndNested) {
  // b is inserted first but a is written first, because map keys come out sorted; the empty list
  // stays inline as [].
  std::map<std::string, std::vector<int64_t>> m = {{"b", {}}, {"a", {1, 2}}};
  EXPECT_EQ(encodeIndented(m), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": []\n}\n");
  EXPECT_EQ(encodeIndented(std::map<std::string, int>{}), "{}\n");
  EXPECT_EQ(encodeIndented(std::vector<std::string>{}), "[]\n");
  std::optional<std::vector<int64_t>> never;
  EXPECT_EQ(encodeLine(never), "null\n");
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/path", "\"plain/path\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"caf\xC3\xA9 \x7f", "\"caf\xC3\xA9 \x7f\""},
      {"\xff", "\"\\ufffd\""},
      {"a\xC3", "\"a\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},              // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},   // surrogate
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},    // emoji kept raw
      {std::string("\0", 1), "\"\\u0000\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    appendJSONString(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(JsonWriter, Numbers) {
  // 1e20 still falls in the fixed range; 123456789012345680000 is written from its shortest digits
  // and then padded with zeros.
  const std::pair<double, const char*> cases[] = {
      {60, "60"},       {0.5, "0.5"},     {1e21, "1e+21"},    {1e20, "100000000000000000000"},
      {1e-6, "0.000001"}, {1e-7, "1e-7"}, {1.5e300, "1.5e+300"}, {0, "0"},
      {-0.0, "-0"},     {0.1, "0.1"},     {12.34, "12.34"},   {-2.5e-9, "-2.5e-9"},
      {123456789012345680000.0, "123456789012345680000"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(jsonNumberText(v), want) << v;
  // NaN has no JSON form and is written as 0.
  EXPECT_EQ(jsonNumberText(std::nan("")), "0");
  jsonWriter w(false);
  // The smallest int64 is written through std::to_string.
  w.integer(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(w.text(), "-9223372036854775808");
}

TEST(JsonWriter, GenericValueSortsKeys) {
  // A parsed generic value is written with its keys in byte order, so uppercase "Z" comes before
  // the lowercase keys.
  const jsonValue v = *parseJSON(R"({"type":"progress","done":["x"],"found":3,"Z":1.5})");
  EXPECT_EQ(encodeLine(v), "{\"Z\":1.5,\"done\":[\"x\"],\"found\":3,\"type\":\"progress\"}\n");
}

TEST(JsonRead, FieldRules) {
  auto v = parseJSON(R"({"FLOOR_GB": 80, "name": null, "n": 3, "f": 1.5, "big": 1e400})");
  // 1e400 overflows a double, and the whole parse fails.
  ASSERT_FALSE(v.ok());  // 1e400 is out of range for a double
  v = parseJSON(R"({"FLOOR_GB": 80, "name": null, "n": 3, "f": 1.5, "s": "x"})");
  ASSERT_TRUE(v.ok());
  double floor = 60;
  // "FLOOR_GB" matches "floor_gb" without regard to case.
  EXPECT_TRUE(readField(*v, "floor_gb", floor));
  EXPECT_EQ(floor, 80);
  std::string name = "keep";
  // A null member leaves the target unchanged and still counts as success.
  EXPECT_TRUE(readField(*v, "name", name));
  EXPECT_EQ(name, "keep");
  int64_t n = 0;
  EXPECT_TRUE(readField(*v, "n", n));
  EXPECT_EQ(n, 3);
  // n is int64_t, so 1.5 is a type error.
  EXPECT_FALSE(readField(*v, "f", n));  // a fraction is no integer
  EXPECT_FALSE(readField(*v, "s", floor));
  // A missing key succeeds and leaves the value as it was.
  EXPECT_TRUE(readField(*v, "absent", floor));
  // Anything but white space after the value fails the parse.
  EXPECT_FALSE(parseJSON("{} x").ok());
  EXPECT_TRUE(parseJSON(" {} \n").ok());
}

}  // namespace
}  // namespace tarn
