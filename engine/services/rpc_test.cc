/*
 * Tests JSON-RPC line decoding, field decoding into typed targets, compaction of raw ids, and the
 * layout of encoded responses. Each test runs through a table of input text and expected output.
 */
#include "services/rpc.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(RPC, DecodeRequest) {
  // Each row holds the line, whether it decodes, and the raw id, method and params expected when
  // it does.
  struct {
    std::string line;
    bool ok;
    std::string id, method, params;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", true, "7", "ping", ""},
      {R"({"id":"7","method":"ping"})", true, R"("7")", "ping", ""},
      {R"( { "id" : 1.50 , "method" : "ping" } )" "\n", true, "1.50", "ping", ""},
      {R"({"id":null,"method":"ping"})", true, "null", "ping", ""},
      // Keys match without regard to case; the last of repeated keys wins.
      {R"({"ID":1,"Method":"ping","PARAMS":{}})", true, "1", "ping", "{}"},
      {R"({"id":1,"id":2})", true, "2", "", ""},
      {R"({"\u0069d":3})", true, "3", "", ""},
      // Raw values keep their inner layout and nesting.
      {R"({"id":[1, {"a":"]}"}],"params":{"name" : "x", "arguments":{"gb":[]}}})", true, R"([1, {"a":"]}"}])",
       "", R"({"name" : "x", "arguments":{"gb":[]}})"},
      {R"({"method":null,"jsonrpc":null})", true, "", "", ""},
      {R"({"unknown":[[[]]],"id":{}})", true, "{}", "", ""},
      {"null", true, "", "", ""},
      // Wrong types for known keys, other top-level values, broken JSON.
      {R"({"id":1,"method":5})", false, "", "", ""},
      {R"({"id":1,"method":"a","method":5})", false, "", "", ""},
      {R"({"jsonrpc":2,"id":1})", false, "", "", ""},
      {R"([{"id":1}])", false, "", "", ""},
      {R"("ping")", false, "", "", ""},
      {R"({"id":1} x)", false, "", "", ""},
      {R"({"id":1)", false, "", "", ""},
      {"", false, "", "", ""},
  };
  // ASSERT_EQ ends the whole test at the first row whose success differs, so later rows go
  // unchecked.
  for (const auto& c : cases) {
    const std::optional<rpcRequest> req = decodeRequest(c.line);
    ASSERT_EQ(req.has_value(), c.ok) << c.line;
    if (!req) continue;
    EXPECT_EQ(req->ID, c.id) << c.line;
    EXPECT_EQ(req->Method, c.method) << c.line;
    EXPECT_EQ(req->Params, c.params) << c.line;
  }
}

// Decodes into a double and a string target. "GB" matches "gb" regardless of case, null leaves the
// zero start value, and a string, a boolean or a number where the other type belongs fails.
TEST(RPC, DecodeObjectFields) {
  struct {
    std::string text;
    bool ok;
    double gb;
    std::string why;
  } cases[] = {
      {R"({"gb":0.5,"why":"tests"})", true, 0.5, "tests"},
      {R"({"GB":-1e3})", true, -1000, ""},
      {R"({"gb":null,"why":null})", true, 0, ""},
      {R"({"gb":"2"})", false, 0, ""},
      {R"({"why":5})", false, 0, ""},
      {R"({"gb":true})", false, 0, ""},
      {R"({"gb":1e300})", true, 1e300, ""},
      {R"({"why":"a\u00e9\n"})", true, 0, "a\u00e9\n"},
      {"[]", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    // Fresh targets for each row, so a null key shows as the starting 0 and empty string.
    double gb = 0;
    std::string why;
    EXPECT_EQ(decodeObject(c.text, {{"gb", &gb}, {"why", &why}}), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(gb, c.gb) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(RPC, CompactKeepsSpellingAndEscapesLikeTheWriter) {
  struct {
    std::string raw, want;
  } cases[] = {
      {"1.50", "1.50"},
      {"-0", "-0"},
      {"1E+2", "1E+2"},
      {R"( { "a" : [ 1 , 2 ] } )", R"({"a":[1,2]})"},
      {R"("a b\" c ")", R"("a b\" c ")"},
      {R"("<1 MB & >")", R"("\u003c1 MB \u0026 \u003e")"},
      {"\"\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\"", R"("\u2028\u2029)" "\xc3\xa9\""},
      {R"("\u003c\\")", R"("\u003c\\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(compactJSON(c.raw), c.want) << c.raw;
}

// encodeLine's output ends in a line feed. The error message's angle brackets come out escaped,
// and the raw id null stays bare.
TEST(RPC, ResponseLayout) {
  rpcResponse ok{"\"7\"", jsonValue::object(), std::nullopt};
  EXPECT_EQ(encodeLine(ok), "{\"jsonrpc\":\"2.0\",\"id\":\"7\",\"result\":{}}\n");
  rpcResponse failed{"null", std::nullopt, rpcError{-32601, "method not found: <x>"}};
  EXPECT_EQ(encodeLine(failed),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":\"method not found: "
            "\\u003cx\\u003e\"}}\n");
}

}  // namespace
}  // namespace tarn
