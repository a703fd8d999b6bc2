// The SDK's own client calling "echo" on the SDK's server, the yardstick of
// the MCP call benchmark: prints {"p50_us":..,"p99_us":..} over COUNT calls.
// "cold" starts COUNT stdio servers at once, each connected and its tools
// listed, and prints {"healthy_connected_ms":..}: the cold start's yardstick.
// Usage: node sdk_client_timing.mjs stdio COUNT | http URL COUNT | cold COUNT
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [mode, ...rest] = process.argv.slice(2);
const count = Number(rest.at(-1));
const stdioServer = () =>
  new StdioClientTransport({
    command: "node",
    args: [fileURLToPath(new URL("./sdk_server.mjs", import.meta.url)), "stdio"],
  });
if (mode === "cold") {
  const start = process.hrtime.bigint();
  const clients = await Promise.all(
    Array.from({ length: count }, async () => {
      const each = new Client({ name: "timing", version: "1" });
      await each.connect(stdioServer());
      await each.listTools();
      return each;
    }),
  );
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(JSON.stringify({ healthy_connected_ms: ms }));
  await Promise.all(clients.map((each) => each.close()));
  process.exit(0);
}
const transport =
  mode === "http"
    ? new StreamableHTTPClientTransport(new URL(rest[0]))
    : stdioServer();
const client = new Client({ name: "timing", version: "1" });
await client.connect(transport);
const took = [];
for (let i = 0; i < count; ++i) {
  const start = process.hrtime.bigint();
  await client.callTool({ name: "echo", arguments: { text: "ping" } });
  took.push(Number(process.hrtime.bigint() - start) / 1000);
}
took.sort((a, b) => a - b);
const at = (q) => took[Math.min(took.length - 1, Math.floor(q * took.length))];
console.log(JSON.stringify({ p50_us: at(0.5), p99_us: at(0.99) }));
await client.close();
