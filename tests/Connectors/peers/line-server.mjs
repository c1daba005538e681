// A hand-written line server for transport edge cases. Mode from argv[2]:
//   plain    answers initialize, tools/list (one tool "echo") and tools/call
//   banner   prints a banner line and a server request before every reply
//   split    writes each reply in three pieces with pauses
//   stringid echoes numeric ids back as strings
//   silent   never answers
//   die      exits when a tools/call arrives
import { createInterface } from "node:readline";

const mode = process.argv[2] ?? "plain";
const out = (text) => process.stdout.write(text);
const lines = createInterface({ input: process.stdin });

lines.on("line", async (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  if (message.id === undefined) return;
  if (mode === "silent") return;
  if (mode === "die" && message.method === "tools/call") process.exit(3);
  let result = {};
  if (message.method === "tools/list") result = { tools: [{ name: "echo", inputSchema: { type: "object" } }] };
  if (message.method === "tools/call") result = { content: [{ type: "text", text: "got " + JSON.stringify(message.params.arguments) }] };
  const id = mode === "stringid" ? String(message.id) : message.id;
  const reply = JSON.stringify({ jsonrpc: "2.0", id, result }) + "\n";
  if (mode === "banner") {
    out("Welcome to the line server\n");
    out(JSON.stringify({ jsonrpc: "2.0", id: 99, method: "roots/list" }) + "\n");
    out(JSON.stringify({ jsonrpc: "2.0", method: "notifications/message", params: {} }) + "\n");
  }
  if (mode === "split") {
    const third = Math.floor(reply.length / 3);
    out(reply.slice(0, third));
    await new Promise((r) => setTimeout(r, 30));
    out(reply.slice(third, 2 * third));
    await new Promise((r) => setTimeout(r, 30));
    out(reply.slice(2 * third));
    return;
  }
  out(reply);
});
lines.on("close", () => process.exit(0));
