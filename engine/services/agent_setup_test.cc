/*
 * Checks shellQuote against a table of inputs and expected outputs, and that hooksJSON and mcpLine
 * both carry the quoted path.
 */
#include "services/agent_setup.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(ShellQuote, QuotesOnlyWhatAShellWouldRead) {
  struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"/usr/local/bin/tarn", "/usr/local/bin/tarn"},
      {"/a/B-9_x.y+z:w@v/tarn", "/a/B-9_x.y+z:w@v/tarn"},
      {"", ""},
      {"/my apps/tarn", "'/my apps/tarn'"},
      {"/a&b'c %x/tarn", "'/a&b'\\''c %x/tarn'"},
      {"/$HOME/`x`/tarn", "'/$HOME/`x`/tarn'"},
      {"/caf\xc3\xa9/tarn", "'/caf\xc3\xa9/tarn'"},
  };
  // The UTF-8 bytes of é are outside the safe set, so that path is quoted.
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.text), c.quoted) << c.text;
}

TEST(HooksJSON, AmpersandEscapedInsideTheShellQuotes) {
  const std::string block = hooksJSON("/a&b'c/tarn");
  EXPECT_NE(block.find("\"command\": \"'/a\\u0026b'\\\\''c/tarn' hook SessionEnd\""), std::string::npos) << block;
  EXPECT_EQ(mcpLine("/a&b'c/tarn"), "claude mcp add tarn -- '/a&b'\\''c/tarn' mcp");
}

}  // namespace
}  // namespace tarn
