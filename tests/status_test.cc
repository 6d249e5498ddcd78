// `tarn status` as people and the menu-bar app meet it: the screen, the
// live display on a terminal, and the JSON line stream.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace tarn::testing {
namespace {

using nlohmann::json;

// A fixture home whose system temp folder is its own, so nothing of the
// machine's /tmp can show up in the report.
struct StatusHome : FixtureHome {
  StatusHome() { env["TARN_SYSTEM_TMP"] = tmp(); }
};

std::string dots(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "·";
  return s;
}

TEST(StatusScreen, ClaudeDataOnTheScreen) {
  StatusHome fx;
  allocateFile(fx.path(".claude/file-history/f"), 150'000'000);
  writeFile(fx.path(".claude/projects/p/s.jsonl"), "{}\n");
  const RunResult r = fx.run({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 21u) << r.out;
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("  tarn (·)+ measured in \\d+(ms|s|\\.\\ds)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("  [0-9.]+ (GB|MB) free   ·   floor 60 GB   ·   [0-9.]+ (GB|MB) "
                                                    "(of room before|over) your floor")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("  (━|─|┃){74}"))) << lines[4];
  const std::vector<std::string> rest(lines.begin() + 5, lines.end());
  // The process list is the whole machine's, where another test may be
  // running a program named claude right now.
  const std::string claudeRow = r.out.find("  Claude Code  running ") != std::string::npos
                                    ? "  Claude Code  running " + dots(46) + " 150 MB"
                                    : "  Claude Code " + dots(55) + " 150 MB";
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "",
                      "  What agents and tools are holding " + dots(34) + " frees",
                      "  Claude Code edit checkpoints " + dots(38) + " 150 MB",
                      // Sources under 100 MB share one row.
                      "  Everything else Tarn tracks " + dots(40) + " <1 MB",
                      "",
                      "  Who filled it",
                      claudeRow,
                      "    Edit checkpoints " + dots(48) + " 150 MB",
                      "    Session transcripts " + dots(46) + " <1 MB",
                      "",
                      "  Nothing to free right now without asking you.",
                      "",
                      "  tarn plan   see every step and why",
                      "  tarn free   free it",
                      "  tarn ui     open the dashboard",
                      "",
                  }));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// The frames the live display may leave on a terminal: complete two-line
// frames (every one after the first starting with a cursor-up), then the
// wipe; or nothing at all for a scan shorter than one tick.
const std::regex kFramesThenWipe(
    "(\r\x1b\\[2K  (⠋|⠙|⠹|⠸|⠼|⠴|⠦|⠧|⠇|⠏) Measuring [^\n\x1b]+\n\r\x1b\\[2K  (━|─){32}  \\d+ of 12"
    "(  ·  [^\r\x1b]+ found so far)?"
    "(\x1b\\[1A\r\x1b\\[2K  (⠋|⠙|⠹|⠸|⠼|⠴|⠦|⠧|⠇|⠏) Measuring [^\n\x1b]+\n\r\x1b\\[2K  (━|─){32}  \\d+ of 12"
    "(  ·  [^\r\x1b]+ found so far)?)*"
    "\r\x1b\\[2K\x1b\\[1A\r\x1b\\[2K)?");

TEST(StatusLive, DrawnOnATerminalAndWipedBeforeTheScreen) {
  StatusHome fx;
  // Tools that take a while, for the steps that ask them.
  for (const char* tool : {"tmutil", "brew", "go"}) fx.fakeTool(tool, "#!/bin/sh\nsleep 0.5\nexit 1\n");
  allocateFile(fx.path(".claude/file-history/f"), 60'000'000);
  Pty pty;
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = fx.runTo({"status"}, -1, pty.follower());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("\n  tarn ")) << r.out;
  const std::string drawn = pty.read();
  EXPECT_TRUE(std::regex_match(drawn, kFramesThenWipe)) << drawn;
  // A frame comes every 90 ms; a scan this long must have shown some.
  if (took >= std::chrono::milliseconds(400)) {
    EXPECT_TRUE(drawn.starts_with("\r\x1b[2K  ⠋ Measuring ")) << drawn;
    EXPECT_TRUE(drawn.ends_with("\r\x1b[2K\x1b[1A\r\x1b[2K"));
  }
}

TEST(StatusLive, NothingDrawnWhenStandardErrorIsAFile) {
  StatusHome fx;
  for (const char* tool : {"tmutil", "brew", "go"}) fx.fakeTool(tool, "#!/bin/sh\nsleep 0.3\nexit 1\n");
  const std::string errFile = fx.tmp() + "/err";
  const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const RunResult screen = fx.runTo({"status"}, -1, fd);
  const RunResult json = fx.runTo({"status", "--json"}, -1, fd);
  ::close(fd);
  EXPECT_EQ(screen.status, 0);
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(readFile(errFile), "");
  EXPECT_TRUE(screen.out.starts_with("\n  tarn "));
  EXPECT_TRUE(json.out.starts_with("{\n  \"at\": "));
}

TEST(StatusStream, EmptyHome) {
  StatusHome fx;
  Pty pty;
  const RunResult r = fx.runTo({"status", "--json", "--progress"}, -1, pty.follower());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(pty.read(20), "");  // no live display in this mode
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 14u) << r.out;
  EXPECT_EQ(lines[0], "{\"done\":0,\"found\":0,\"step\":\"Go build cache\",\"total\":12,\"type\":\"progress\"}");
  const std::regex progress(
      "\\{\"done\":(\\d+),\"found\":0,\"step\":\"([^\"]*)\",\"total\":12,\"type\":\"progress\"\\}");
  for (int i = 0; i < 13; i++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[static_cast<size_t>(i)], m, progress)) << lines[static_cast<size_t>(i)];
    EXPECT_EQ(m[1], std::to_string(i));
    EXPECT_EQ(m[2] == "", i == 12) << m[2];
  }
  const std::string& last = lines[13];
  ASSERT_TRUE(last.starts_with("{\"report\":{\"at\":\"")) << last;
  ASSERT_TRUE(last.ends_with(",\"type\":\"report\"}"));
  EXPECT_NE(last.find("\"sources\":null,\"plan\":null,\"agents\":null,\"worktrees\":null,\"snapshots\":null"),
            std::string::npos);
  EXPECT_EQ(json::parse(last)["report"], json::parse(readFile(fx.stateDir() + "/report.json")));
}

TEST(StatusStream, SourcesFoundAndEscapedTexts) {
  StatusHome fx;
  const std::string claude = fx.path("a<b>&c");
  fx.env["CLAUDE_CONFIG_DIR"] = claude;
  const int64_t bytes = allocateFile(claude + "/file-history/f", 60'000'000);
  const RunResult r = fx.run({"status", "--json", "--progress"});
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 14u);
  // Found bytes only grow, and are all there once every step is done.
  int64_t before = 0;
  for (size_t i = 0; i < 13; i++) {
    const int64_t found = json::parse(lines[i])["found"];
    EXPECT_GE(found, before);
    before = found;
  }
  EXPECT_EQ(before, bytes);
  EXPECT_NE(lines[13].find("\"path\":\"" + fx.path("a\\u003cb\\u003e\\u0026c") + "/file-history\""),
            std::string::npos);
  EXPECT_EQ(json::parse(lines[13])["report"], json::parse(readFile(fx.stateDir() + "/report.json")));
}

TEST(StatusStream, AReaderThatWentAwayStillGetsReportJSON) {
  StatusHome fx;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const RunResult r = fx.runTo({"status", "--json", "--progress"}, fds[1], -1);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json saved = json::parse(readFile(fx.stateDir() + "/report.json"));
  EXPECT_EQ(saved["version"], "0.3.3");
}

}  // namespace
}  // namespace tarn::testing
