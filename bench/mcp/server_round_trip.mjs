// "tools/call" round trips through `kelvo --mcp` (the calculator on "1+1")
// beside an SDK McpServer over stdio with an equally trivial tool, both driven
// by the SDK's Client; and the time from spawn to the "initialize" reply.
// Prints one JSON line per server. Needs tests/mcp/peers installed (scripts/setup).
// Usage: node bench/mcp/server_round_trip.mjs KELVO_BINARY [CALLS]
import { fileURLToPath } from "node:url";

const sdk = (path) =>
  import(new URL(`../../tests/mcp/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`,
                 import.meta.url));

if (process.argv[2] === "--sdk-server") {
  const { McpServer } = await sdk("server/mcp.js");
  const { StdioServerTransport } = await sdk("server/stdio.js");
  const server = new McpServer({ name: "yardstick", version: "1.0.0" });
  server.tool("calculator", async () => ({ content: [{ type: "text", text: "2" }] }));
  await server.connect(new StdioServerTransport());
} else {
  const { Client } = await sdk("client/index.js");
  const { StdioClientTransport } = await sdk("client/stdio.js");
  const [kelvo, calls = "10000"] = process.argv.slice(2);
  const count = Number(calls);
  const servers = {
    kelvo: { command: kelvo, args: ["--mcp", "--allow", "calculator"] },
    "sdk-mcp-server": { command: process.execPath, args: [fileURLToPath(import.meta.url), "--sdk-server"] },
  };
  for (const [name, params] of Object.entries(servers)) {
    const client = new Client({ name: "bench", version: "1.0.0" });
    const spawned = process.hrtime.bigint();
    await client.connect(new StdioClientTransport(params));
    const initializeMs = Number(process.hrtime.bigint() - spawned) / 1e6;
    const took = [];
    for (let i = 0; i < count; ++i) {
      const start = process.hrtime.bigint();
      await client.callTool({ name: "calculator", arguments: { expression: "1+1" } });
      took.push(Number(process.hrtime.bigint() - start) / 1000);
    }
    took.sort((a, b) => a - b);
    const at = (q) => took[Math.min(took.length - 1, Math.floor(q * took.length))];
    console.log(JSON.stringify({ server: name, calls: count, spawn_to_initialize_ms: initializeMs,
                                 p50_us: at(0.5), p99_us: at(0.99) }));
    await client.close();
  }
}
