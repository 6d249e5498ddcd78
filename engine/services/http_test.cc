/*
 * Checks where readBodyObject's limit falls and the exact bytes of each kind of reply.
 */
#include "services/http.h"

#include <string>

#include <gtest/gtest.h>

namespace tarn {
namespace {

// With a limit of 4096, 4094 spaces and "{}" end on the last allowed byte and pass. "{ }" after
// the same spaces ends one byte past, so the cut text is incomplete. Trailing text and a second
// object are ignored.
TEST(RequestBody, FirstObjectWithinTheLimit) {
  const std::string spaces(4096, ' ');
  const struct {
    std::string body;
    bool ok;
  } cases[] = {
      {"{}", true},
      {R"({"floor_gb": 55.5})", true},
      {"  \n{\"a\":1}", true},
      {R"({"a":1} trailing junk)", true},
      {R"({"a":1}{"b":2})", true},
      {spaces.substr(0, 4094) + "{}", true},  // ends exactly at the limit
      {spaces + "{}", false},                 // begins past it
      {spaces.substr(0, 4094) + "{ }", false},
      {"", false},
      {"   ", false},
      {"null", false},
      {"[]", false},
      {R"("text")", false},
      {"55", false},
      {R"({"a":)", false},
      {R"({"a":1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readBodyObject(c.body, 4096).has_value(), c.ok) << "[" << c.body.substr(0, 40) << "] of "
                                                              << c.body.size();
  }
  // The object returned is the first one; the trailing "x" is never read.
  EXPECT_EQ(readBodyObject(R"({"mode":"floor"} x)", 64)->find("mode")->asString(), "floor");
}

// refusal adds exactly one line feed and one header; jsonReply adds a line feed and rawJSONReply
// adds none.
TEST(Replies, RefusalsAreOneLineOfPlainText) {
  const httpReply r = refusal(409, "Tarn Room is already freeing space");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "Tarn Room is already freeing space\n");
  EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "X-Content-Type-Options");
  EXPECT_EQ(r.headers[0].second, "nosniff");
  EXPECT_EQ(jsonReply("{}").body, "{}\n");
  EXPECT_EQ(rawJSONReply("{}").body, "{}");
}

}  // namespace
}  // namespace tarn
