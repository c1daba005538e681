// An MCP server with 25 tools listed 10 per page, for paging and error tests. Over stdio
// by default; with the argument "http", over stateless streamable HTTP on 127.0.0.1 with
// JSON replies, printing TOVIK_PORT=<port> on standard error.
import http from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ErrorCode, ListToolsRequestSchema, McpError } from "@modelcontextprotocol/sdk/types.js";

const tools = [];
for (let i = 0; i < 22; i++) tools.push({ name: `tool_${i}`, description: `Tool ${i}.`, inputSchema: { type: "object" } });
tools.push({ name: "fail", description: "Fails.", inputSchema: { type: "object" } });
tools.push({ name: "boom", description: "Throws.", inputSchema: { type: "object" } });
tools.push({ name: "slow", description: "Waits.", inputSchema: { type: "object", properties: { ms: { type: "number" } } },
             annotations: { readOnlyHint: true } });

function makeServer() {
const server = new Server({ name: "paged", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async (request) => {
  const cursor = request.params?.cursor;
  const start = cursor === undefined ? 0 : Number(cursor);
  if (!Number.isInteger(start) || start < 0 || start >= tools.length) throw new McpError(ErrorCode.InvalidParams, "bad cursor");
  const page = { tools: tools.slice(start, start + 10) };
  if (start + 10 < tools.length) page.nextCursor = String(start + 10);
  return page;
});
server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
  const { name, arguments: args } = request.params;
  if (name === "fail") return { content: [{ type: "text", text: "it failed" }], isError: true };
  if (name === "boom") throw new McpError(ErrorCode.InternalError, "boom");
  if (name === "slow") {
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, args?.ms ?? 1000);
      extra.signal.addEventListener("abort", () => { clearTimeout(timer); resolve(); });
    });
    return { content: [{ type: "text", text: "slept" }] };
  }
  return { content: [{ type: "text", text: `ran ${name}` }] };
});
return server;
}

if (process.argv[2] === "http") {
  const httpServer = http.createServer(async (req, res) => {
    let body = "";
    req.on("data", (chunk) => { body += chunk; });
    await new Promise((resolve) => req.on("end", resolve));
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    await makeServer().connect(transport);
    await transport.handleRequest(req, res, body ? JSON.parse(body) : undefined);
  });
  httpServer.listen(0, "127.0.0.1", () => process.stderr.write(`TOVIK_PORT=${httpServer.address().port}\n`));
} else {
  await makeServer().connect(new StdioServerTransport());
}
