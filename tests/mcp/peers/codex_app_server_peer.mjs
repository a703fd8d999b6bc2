// A codex app server for the end-to-end test: it answers the handshake and
// the thread, then, at "turn/start", starts the MCP server its "-c"
// arguments name (mcp_servers.kelvo.command and .args) with the SDK's stdio
// client, checks that it offers exactly the tools after "--allow", calls
// calculator with "2+2*3" and streams the answer as the turn's text.
// Anything amiss ends the turn with an "error" notification saying what.
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const args = process.argv.slice(2);
const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const fail = (message) => {
  send({ method: "error", params: { message } });
};

// The value of the first "-c" argument that sets `key`, read as JSON.
function configured(key) {
  for (let i = 0; i + 1 < args.length; i++) {
    if (args[i] === "-c" && args[i + 1].startsWith(key + "=")) {
      return JSON.parse(args[i + 1].slice(key.length + 1));
    }
  }
  return undefined;
}

async function turn() {
  const command = configured("mcp_servers.kelvo.command");
  const serverArgs = configured("mcp_servers.kelvo.args");
  if (typeof command !== "string" || !Array.isArray(serverArgs)) {
    return fail(`no kelvo MCP server in ${JSON.stringify(args)}`);
  }
  const allowed = serverArgs[serverArgs.indexOf("--allow") + 1].split(",").sort();
  const transport = new StdioClientTransport({ command, args: serverArgs, env: process.env,
                                               stderr: "ignore" });
  const client = new Client({ name: "fake-codex", version: "1.0.0" });
  await client.connect(transport);
  const offered = (await client.listTools()).tools.map((tool) => tool.name).sort();
  if (JSON.stringify(offered) !== JSON.stringify(allowed)) {
    await client.close();
    return fail(`offered ${JSON.stringify(offered)}, allowed ${JSON.stringify(allowed)}`);
  }
  const result = await client.callTool({ name: "calculator", arguments: { expression: "2+2*3" } });
  await client.close();
  const text = result.content.map((item) => item.text).join("");
  send({ method: "item/agentMessage/delta", params: { delta: "2+2*3 = " } });
  send({ method: "item/agentMessage/delta", params: { delta: text } });
  send({ method: "turn/completed", params: {} });
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const message = JSON.parse(line);
  if (message.method === "initialize") send({ id: message.id, result: {} });
  if (message.method === "thread/start") send({ id: message.id, result: { thread: { id: "t" } } });
  if (message.method === "turn/start") {
    send({ id: message.id, result: {} });
    await turn().catch((error) => fail(String(error)));
  }
}
