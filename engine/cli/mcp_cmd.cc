#include "cli/mcp_cmd.h"

#include <exception>

#include "platform/file_io.h"
#include "services/mcp.h"

namespace tarn {

int cmdMCP(const runContext& ctx) {
  try {
    serveMCP({ctx.config, scanOptionsOf(ctx.env)}, platform::kStandardInput, platform::kStandardOutput);
  } catch (const std::exception&) {
    // The agent sees the server end; the exit status stays 0 as promised.
  }
  return 0;
}

}  // namespace tarn
