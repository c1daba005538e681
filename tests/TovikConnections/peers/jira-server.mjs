// A small MCP server over standard input and output with Jira-shaped issue tools.
// Mode from argv[2]: "jira" (the Atlassian names and shapes), "github" (flat shapes under the
// other tool names), "empty" (the getter answers with nothing), "refuse" (a JSON-RPC error),
// "hang" (lists the Jira tools, then never answers a call), "outside" (the issue's fields hold a
// bidirectional override and terminal control characters).
import { createInterface } from "node:readline";

const mode = process.argv[2] ?? "jira";
const lines = createInterface({ input: process.stdin });
const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");

const jiraTools = [
  { name: "getAccessibleAtlassianResources", inputSchema: { type: "object", properties: {} } },
  { name: "getJiraIssue", inputSchema: { type: "object", properties: { cloudId: {}, issueIdOrKey: {} } } },
  { name: "searchJiraIssuesUsingJql", inputSchema: { type: "object", properties: { cloudId: {}, jql: {}, maxResults: {} } } },
];
const flatTools = [
  { name: "jira_get_issue", inputSchema: { type: "object", properties: { issue_key: {} } } },
  { name: "jira_search", inputSchema: { type: "object", properties: { jql: {}, limit: {} } } },
];

function answer(name, args) {
  if (name === "getAccessibleAtlassianResources") return JSON.stringify([{ id: "c1", url: "https://acme.atlassian.net" }]);
  if (name === "getJiraIssue") {
    if (mode === "empty") return "  ";
    if (mode === "outside") {
      return JSON.stringify({ key: args.issueIdOrKey, fields: { summary: "Pay invoice_\u202efdp.exe\u202c now\u0007",
        status: { name: "Op\u202een" }, assignee: { displayName: "An\u0008a\u0001" },
        description: "Run \u202egnp.bat\u202c \u001b]0;title\u0007 first." } });
    }
    return JSON.stringify({ key: args.issueIdOrKey, fields: { summary: "Login fails", status: { name: "Open" },
      assignee: { displayName: "Ana" }, updated: "2026-12-01T09:00:00.000+0000", labels: ["web"],
      description: "Seen on " + args.cloudId } });
  }
  if (name === "jira_get_issue") return JSON.stringify([{ summary: "Flat " + args.issue_key, issue_type: "Task" }]);
  if (name === "searchJiraIssuesUsingJql" || name === "jira_search") {
    return JSON.stringify({ issues: [{ key: "WEB-1", fields: { summary: "One" } }, { key: "WEB-2", summary: "Two" }],
      echo: args });
  }
  return "";
}

lines.on("line", (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  if (message.id === undefined) return;
  const reply = (result) => send({ jsonrpc: "2.0", id: message.id, result });
  if (message.method === "initialize") {
    return reply({ protocolVersion: message.params.protocolVersion, capabilities: { tools: {} },
      serverInfo: { name: "jira-test", version: "1" } });
  }
  if (message.method === "tools/list") return reply({ tools: mode === "github" ? flatTools : jiraTools });
  if (message.method === "tools/call") {
    if (mode === "hang") return;
    if (mode === "refuse") return send({ jsonrpc: "2.0", id: message.id, error: { code: -32000, message: "boom" } });
    return reply({ content: [{ type: "text", text: answer(message.params.name, message.params.arguments ?? {}) }] });
  }
  reply({});
});
