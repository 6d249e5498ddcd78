#pragma once

// `tarn mcp`: an MCP server that a coding agent starts as a child process
// and talks to over standard input and output, one JSON-RPC request per
// line in, one reply per line out. It answers ping, initialize, tools/list
// and tools/call with four tools: headroom, plan, reserve and release. It
// never frees anything, and every tool call sees the configuration, free
// space, reservations and the last report as they are on disk then (a file
// is read and decoded again only when a stat shows it changed).
//
// One thread of control: requests are handled one after another in input
// order, each reply written before the next line is read. The functions
// below print nothing; only serveMCP writes, and only reply lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "core/report.h"
#include "core/scan_options.h"
#include "runtime/run_context.h"
#include "services/rpc.h"

namespace tarn {

// Longest request line read; a longer one is read to its end, dropped and
// answered with a parse error.
inline constexpr size_t kMaxRequestLine = 16 << 20;

// What the tools read: the settings, read again only when config.json
// changed, and the options of the plan tool's scan.
struct mcpSources {
  const configSource& config;
  scanOptions scan;
};

// The reply to one request line, or nullopt when none is sent: a request
// without an id or with id null is a notification, neither answered nor
// acted on.
std::optional<rpcResponse> handleMCP(const mcpSources& from, std::string_view line);

// The four tool objects, in the order headroom, plan, reserve, release.
jsonValue mcpTools();

struct toolAnswer {
  std::string text;
  bool isError = false;
  bool exists = true;  // false for an unknown tool name
};

// Runs the named tool (exact name) with its raw JSON arguments.
toolAnswer callTool(const mcpSources& from, std::string_view name, std::string_view arguments);

// The headroom answer: free space against the floor, live reservations and
// what tarn free could free according to a report at most 10 minutes old.
std::string headroomText(const configSource& config);

// The plan answer for a report just made: a head line, then the plan items
// by kind, cheapest first.
std::string planText(const Report& r);

// The request loop: reads lines from `in` until its end or a read error and
// writes each reply to `out` as one line in a single write. Write errors
// are ignored; a peer that hangs up early ends nothing but its replies. A
// line longer than maxLine bytes (line feed not counted) gets a parse error.
void serveMCP(const mcpSources& from, int in, int out, size_t maxLine = kMaxRequestLine);

}  // namespace tarn
