#include "services/mcp.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/file_io.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

Item item(std::string title, std::string kind, int64_t bytes, bool autoRun, bool skip = false, int64_t shown = 0) {
  Item it;
  it.Title = std::move(title);
  it.Kind = std::move(kind);
  it.Bytes = bytes;
  it.Auto = autoRun;
  it.Skip = skip;
  it.Shown = shown;
  return it;
}

TEST(PlanText, ItemsByKindCheapestFirst) {
  Report r;
  r.Free = 123'456'789'012;
  r.Floor = 60'000'000'000;
  // In plan order, kinds mixed; an unknown kind is not listed.
  r.Plan = {
      item("Go build cache", "rebuild", 4'000'000'000, true),
      item("Temp leftovers", "leftover", 300'000, true),
      item("Identical files", "share", 2'500'000'000, true, false, 1'200'000'000),
      item("Old worktree", "yours", 9'000'000'000, false),
      item("npm cache", "redownload", 800'000'000, false, true),
      item("Derived data", "rebuild", 1'500'000'000, false),
      item("Mystery", "other", 1'000'000'000, true),
  };
  EXPECT_EQ(planText(r),
            "123.5 GB free, floor 60 GB. tarn free would free 7.5 GB.\n"
            "\n"
            "Shared without deleting (every file stays where it is)\n"
            "- Identical files: 2.5 GB (shows 1.2 GB) [auto]\n"
            "\n"
            "Leftovers (nothing to get back)\n"
            "- Temp leftovers: <1 MB [auto]\n"
            "\n"
            "Comes back on its own (downloads again if ever needed)\n"
            "- npm cache: 800 MB [not worth it]\n"
            "\n"
            "Rebuilds when needed (costs build time, never work)\n"
            "- Go build cache: 4.0 GB [auto]\n"
            "- Derived data: 1.5 GB [asks the user]\n"
            "\n"
            "Yours (never touched without you)\n"
            "- Old worktree: 9.0 GB [asks the user]\n");
}

TEST(PlanText, EmptyPlanIsOneLine) {
  Report r;
  r.Floor = 60'500'000'000;
  EXPECT_EQ(planText(r), "0 free, floor 60.5 GB. tarn free would free 0.\n");
}

// For requests that run no tool: nothing is read from these folders.
const configSource kNoFolders{tarnFolders{}};
const mcpSources kNoTools{kNoFolders, {}};

TEST(HandleMCP, NotificationsAreNeverAnswered) {
  // tools/call without an id must not run the tool either; an unknown tool
  // makes that visible without touching any state.
  for (const char* line : {R"({"method":"tools/call","params":{"name":"nope"}})",
                           R"({"id":null,"method":"tools/call","params":{"name":"nope"}})",
                           R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "null", "{}"}) {
    EXPECT_FALSE(handleMCP(kNoTools, line).has_value()) << line;
  }
  EXPECT_TRUE(handleMCP(kNoTools, R"({"id":0,"method":"tools/call","params":{"name":"nope"}})").has_value());
}

// serveMCP from one file into another, with a line cap of `maxLine`.
std::string served(const std::string& input, size_t maxLine) {
  testing::TempDir dir;
  testing::writeFile(dir / "in", input);
  platform::uniqueFd in, out;
  EXPECT_EQ(platform::openToRead(platform::kCwd, (dir / "in").c_str(), &in), 0);
  EXPECT_EQ(testing::openForWriting(dir / "out", 0600, /*truncate=*/false, &out), 0);
  serveMCP(kNoTools, in.get(), out.get(), maxLine);
  return testing::readFile(dir / "out");
}

TEST(ServeMCP, LineCap) {
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string pong = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
  const std::string parseError = "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error\"}}\n";
  constexpr size_t kCap = 100;
  const std::string atCap = ping + std::string(kCap - ping.size(), ' ');
  struct {
    std::string input, want;
  } cases[] = {
      {atCap + "\n", pong},
      {atCap + " \n" + ping + "\n", parseError + pong},  // one byte over, then the next line
      {atCap + "\r\n", parseError},                      // a carriage return is part of the line
      {atCap, pong},                                     // no line feed at the end
      {atCap + " ", parseError},
      // Dropped across many reads; blank lines around it count for nothing.
      {"\n \t\n" + std::string(300 << 10, 'x') + "\n\n" + ping, parseError + pong},
  };
  for (const auto& c : cases) EXPECT_EQ(served(c.input, kCap), c.want) << c.input.substr(0, 120);
}

}  // namespace
}  // namespace tarn
