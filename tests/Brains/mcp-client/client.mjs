// Drives the app's loopback tool server with the protocol's reference client, as a test peer.
// Usage: node client.mjs <url> <token|-> <toolUseId> <tool>
// Prints one JSON line per step: initialized, tools, calling, then result (or refused).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, toolUseId, tool] = process.argv.slice(2);
const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");

const headers = token === "-" ? {} : { Authorization: "Bearer " + token };
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name: "tovik-test-client", version: "1.0.0" });

try {
  await client.connect(transport);
  say({ step: "initialized", server: client.getServerVersion(), protocolVersion: transport.protocolVersion ?? null });
  const listed = await client.listTools();
  say({ step: "tools", tools: listed.tools });
  say({ step: "calling" });
  const result = await client.callTool(
    { name: tool, arguments: { message: "hi" }, _meta: { "claudecode/toolUseId": toolUseId } },
    undefined,
    { timeout: 60000 },
  );
  say({ step: "result", result });
  await client.close();
} catch (error) {
  say({ step: "refused", code: error?.code ?? null, message: String(error?.message ?? error) });
  process.exitCode = 1;
}
