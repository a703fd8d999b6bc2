// A stand-in for the claude command-line agent on one turn: it starts the MCP
// server its "--mcp-config" names with the SDK's own stdio client, checks that
// the server offers exactly the tools "--allowedTools" names, asks the
// calculator for "2+2*3" and streams the answer as claude's stream-json lines.
// A failed check is a claude error result and exit status 1. What it saw goes
// to "claude-record.json" in its working directory.
// Usage: claude_mcp_agent.mjs <claude's arguments>
import { writeFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const args = process.argv.slice(2);
const valueAfter = (flag) => {
  const at = args.indexOf(flag);
  return at < 0 ? undefined : args[at + 1];
};
const allowed = [];
for (let at = args.indexOf("--allowedTools") + 1; at > 0 && at < args.length; ++at) {
  if (args[at].startsWith("--")) break;
  allowed.push(args[at]);
}
const line = (value) => process.stdout.write(JSON.stringify(value) + "\n");
const delta = (text) =>
  line({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } });
const record = { args, cwd: process.cwd() };
const keepRecord = () => writeFileSync("claude-record.json", JSON.stringify(record));
const fail = (message) => {
  keepRecord();
  line({ type: "result", subtype: "error_during_execution", is_error: true, result: message });
  process.exit(1);
};

const config = JSON.parse(valueAfter("--mcp-config") ?? "null");
const server = config?.mcpServers?.kelvo;
if (!server) fail("no kelvo server in --mcp-config");
record.server = server;

const transport = new StdioClientTransport({
  command: server.command,
  args: server.args,
  env: process.env,
  stderr: "pipe",
});
const client = new Client({ name: "claude-stand-in", version: "1.0.0" });
try {
  await client.connect(transport);
  const child = transport._process;
  const listed = await client.listTools();
  record.listed = listed.tools.map((tool) => tool.name).sort();
  const expected = allowed.map((name) => name.replace(/^mcp__kelvo__/, "")).sort();
  if (JSON.stringify(record.listed) !== JSON.stringify(expected))
    fail(`the server offers ${JSON.stringify(record.listed)}, allowed are ${JSON.stringify(expected)}`);
  const sum = await client.callTool({ name: "calculator", arguments: { expression: "2+2*3" } });
  record.answer = sum.content.map((item) => item.text).join("");
  if (sum.isError) fail(`the calculator failed: ${record.answer}`);
  await client.close();
  record.serverExit = { code: child.exitCode, signal: child.signalCode };
} catch (error) {
  fail(`MCP session: ${error}`);
}
keepRecord();

line({ type: "stream_event", event: { type: "message_start", message: {} } });
delta("2+2*3 = ");
delta(record.answer);
line({ type: "assistant", message: { content: [{ type: "text", text: `2+2*3 = ${record.answer}` }] } });
line({ type: "result", subtype: "success", is_error: false, result: `2+2*3 = ${record.answer}` });
