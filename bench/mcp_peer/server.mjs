// The benchmark peer of `tarn mcp`: the official MCP SDK's stdio server with
// one tool, "headroom", whose answer is a constant text (no disk, no files),
// so its time is the SDK's own cost of a tools/call.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "peer", version: "1.0.0" });
const text = "Free: 120.0 GB of 500.0 GB\nFloor the user keeps free: 60 GB\nAbove the floor by 60.0 GB\n";
server.registerTool("headroom", { description: "A constant answer." }, async () => ({
  content: [{ type: "text", text }],
}));
await server.connect(new StdioServerTransport());
