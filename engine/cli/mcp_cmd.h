#pragma once

#include "runtime/run_context.h"

namespace tarn {

// `mcp`: the MCP server on standard input and output (services/mcp.h).
// Takes no flags or arguments; returns 0 whatever happens.
int cmdMCP(const runContext& ctx);

}  // namespace tarn
