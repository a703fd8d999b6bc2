// The official MCP SDK's server as a peer: over stdio ("stdio"), or over
// Streamable HTTP on 127.0.0.1 with one transport per session ("http"),
// which prints "listening <port>" once it accepts connections.
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

function makeServer() {
  const server = new McpServer({ name: "kelvo-peer", version: "1.0.0" });
  server.registerTool(
    "echo",
    { description: "Echoes its text", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }] }),
  );
  server.registerTool(
    "slow",
    { description: "Answers after a while", inputSchema: { ms: z.number() } },
    async ({ ms }) => {
      await new Promise((done) => setTimeout(done, ms));
      return { content: [{ type: "text", text: "slept" }] };
    },
  );
  server.registerTool("fail", { description: "Always fails" }, async () => ({
    content: [{ type: "text", text: "failed on purpose" }],
    isError: true,
  }));
  server.registerTool("env", { description: "Its environment" }, async () => ({
    content: [{ type: "text", text: JSON.stringify(process.env) }],
  }));
  return server;
}

if (process.argv[2] === "http") {
  const sessions = new Map();
  const http = createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString()) : undefined;
    const id = request.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (session) => sessions.set(session, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(request, response, body);
  });
  http.listen(0, "127.0.0.1", () => console.log(`listening ${http.address().port}`));
} else {
  await makeServer().connect(new StdioServerTransport());
}
