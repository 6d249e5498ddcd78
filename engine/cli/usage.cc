/*
 * Builds the usage page as a single string and writes it with one fputs call. The page holds a
 * title line, one row per command with the name padded to 14 columns, and a closing note about
 * --json.
 */
#include "cli/usage.h"

#include <cstdio>
#include <string>

#include "base/term.h"

namespace tarn {

void printUsage(std::FILE* out) {
  static const char* const kRows[][2] = {
      {"tarn", "what's on disk, who put it there, what Tarn can free"},
      {"tarn plan", "every step Tarn would take, cheapest to get back first"},
      {"tarn free", "free it (asks first; --yes to skip, --floor for just enough)"},
      {"tarn worktrees", "every agent worktree and whether it's safe to remove"},
      {"tarn disk", "the whole Mac: what fills it and what you can clear"},
      {"tarn large", "the biggest files (--min 500MB, --kind video)"},
      {"tarn system", "what macOS's System Data is made of"},
      {"tarn apps", "apps, their files, and what deleted apps left (--unused 180d)"},
      {"tarn ui", "the dashboard, on localhost"},
      {"tarn watch", "keep the floor: check every few minutes, free when you go over it"},
      {"tarn install", "run watch in the background and print the agent hooks"},
      {"tarn mcp", "MCP server, so agents can check for room first"},
      {"tarn setup", "stop the copies: settings that make worktrees share files"},
      {"tarn config", "show settings; tarn config floor 80 sets the floor in GB"},
  };
  std::string page = "\n  " + bold("tarn") + muted("  keeps your disk clear while coding agents work") + "\n\n";
  // Padding is applied to the plain name before colouring, so escape codes never upset the
  // columns. "tarn worktrees", the longest name, fills all 14.
  for (const auto& r : kRows) page += "  " + accent(padRight(r[0], 14)) + "  " + muted(r[1]) + "\n";
  page += "\n  " +
         muted("--json on status, plan, worktrees, disk, large, system and apps prints machine-readable output.") +
         "\n\n";
  // Written in one call and not flushed here.
  std::fputs(page.c_str(), out);
}

}  // namespace tarn
