#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

struct entry {
  std::string id;
  int64_t bytes = 0;
  std::string note;
  std::vector<std::string> tags;
  std::vector<int64_t> sizes;
  bool sizesNull = false;
};

constexpr auto entryFields = [](auto& r, auto&& field) {
  field("id", r.id);
  field("bytes", r.bytes);
  field("note", r.note, omitEmpty);
  field("tags", r.tags, emptyAsNull);
  field("sizes", r.sizes, emptyAsNullIf{&r.sizesNull});
};

void writeJSON(jsonWriter& w, const entry& e) { writeFields(w, e, entryFields); }
bool readValue(const jsonValue& v, entry& e) { return readFields(v, e, entryFields); }

entry readBack(std::string_view text, bool* ok = nullptr) {
  entry e;
  e.note = "before";
  const errorOr<jsonValue> v = parseJSON(text);
  const bool read = v.ok() && readValue(*v, e);
  if (ok != nullptr) *ok = read;
  return e;
}

TEST(JsonFields, OneListServesTheWriterAndTheReader) {
  entry e{"a", 7, "", {}, {}, /*sizesNull=*/true};
  EXPECT_EQ(encodeLine(e), R"({"id":"a","bytes":7,"tags":null,"sizes":null})" "\n");
  e.sizesNull = false;
  EXPECT_EQ(encodeLine(e), R"({"id":"a","bytes":7,"tags":null,"sizes":[]})" "\n");
  e = {"b", 9, "n", {"x"}, {1, 2}, true};
  const std::string line = encodeLine(e);
  EXPECT_EQ(line, R"({"id":"b","bytes":9,"note":"n","tags":["x"],"sizes":[1,2]})" "\n");

  const entry back = readBack(line);
  EXPECT_EQ(back.id, "b");
  EXPECT_EQ(back.bytes, 9);
  EXPECT_EQ(back.note, "n");
  EXPECT_EQ(back.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(back.sizes, (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(back.sizesNull);
}

TEST(JsonFields, ReadingFollowsTheReaderRules) {
  bool ok = false;
  // Keys in any case, unknown keys ignored, null and missing keys leave a
  // field as it was; the flagged list learns that it was never filled.
  entry e = readBack(R"({"ID":"c","note":null,"other":[1],"sizes":null})", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(e.id, "c");
  EXPECT_EQ(e.note, "before");
  EXPECT_TRUE(e.sizesNull);
  EXPECT_TRUE(readBack(R"({"id":"c"})").sizesNull);
  EXPECT_FALSE(readBack(R"({"sizes":[]})").sizesNull);

  // A field of the wrong type fails the record, and the fields after it are not read.
  e = readBack(R"({"bytes":"many","note":"after"})", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e.note, "before");
  readBack("[]", &ok);
  EXPECT_FALSE(ok);
  e = readBack("null", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(e.note, "before");
}

}  // namespace
}  // namespace tarn
