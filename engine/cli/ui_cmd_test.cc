/*
 * Checks how uiPort reads --port and positional words, and the banner's exact bytes with colour on
 * and off.
 */
#include "cli/ui_cmd.h"

#include <gtest/gtest.h>

#include "base/term.h"

namespace tarn {
namespace {

// "--port --no-open 9003" gives 9003 because --port takes no value when a flag follows it. "80x"
// gives 0 because the whole text must be a number, while "+81" parses. A 20-digit number overflows
// to 0.
TEST(UiCommand, PortFromFlagsAndWords) {
  const struct {
    std::vector<std::string> args;
    int64_t port;
  } cases[] = {
      {{}, 7337},
      {{"9000"}, 7337},  // a word alone is not a port
      {{"--port", "9000"}, 9000},
      {{"--port=9001"}, 9001},
      {{"--port=", "9002"}, 9002},
      {{"--port", "--no-open", "9003"}, 9003},
      {{"--port="}, 7337},
      {{"--port", "abc"}, 0},
      {{"--port", "80x"}, 0},
      {{"--port", "+81"}, 81},
      {{"--port", "70000"}, 70000},
      {{"--port", "99999999999999999999"}, 0},
  };
  for (const auto& c : cases) {
    const parsedArgs parsed = parseFlags(c.args);
    EXPECT_EQ(uiPort(parsed.flags, parsed.words), c.port) << ::testing::PrintToString(c.args);
  }
}

TEST(UiCommand, BannerInColour) {
  setColorOn(true);
  EXPECT_EQ(uiBanner(7337),
            "\n  \x1b[1mtarn ui\x1b[0m  \x1b[38;2;94;138;255mhttp://127.0.0.1:7337/\x1b[0m\n"
            "  \x1b[38;2;138;138;134mmeasuring in the background · ctrl-c to stop\x1b[0m\n\n");
  // Colour is switched back off so later tests compare plain text.
  setColorOn(false);
  EXPECT_EQ(uiBanner(1), "\n  tarn ui  http://127.0.0.1:1/\n  measuring in the background · ctrl-c to stop\n\n");
}

}  // namespace
}  // namespace tarn
