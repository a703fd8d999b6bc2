// The SDK's own client driving `kelvo mcp-server` over stdio. Prints one line
// per check, "ok <what>" or "FAIL <what>: <detail>", and exits 1 when any failed.
// Usage: node kelvo_server_session.mjs KELVO_BINARY SCRATCH_DIR
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [kelvo, scratch] = process.argv.slice(2);
let failed = false;
const check = (what, passed, detail = "") => {
  if (!passed) failed = true;
  console.log(passed ? `ok ${what}` : `FAIL ${what}: ${detail}`);
};
const textOf = (result) => result.content.map((item) => item.text).join("");

async function session(allow, body) {
  const transport = new StdioClientTransport({
    command: kelvo,
    args: ["mcp-server", "--allow", allow],
    env: process.env,
    stderr: "inherit",
  });
  // The client hands the version it settled on to a transport that asks for it.
  let settled;
  transport.setProtocolVersion = (version) => { settled = version; };
  const client = new Client({ name: "kelvo-peer", version: "1.0.0" });
  await client.connect(transport);
  check("the connection settles on 2024-11-05", settled === "2024-11-05", String(settled));
  const child = transport._process;
  await body(client);
  await client.close();
  check("the server ends with status 0 when the client closes",
        child.exitCode === 0 && child.signalCode === null,
        `exit ${child.exitCode} signal ${child.signalCode}`);
}

await session("calculator,fs-read,fs-write,shell-exec", async (client) => {
  check("the server names itself", client.getServerVersion()?.name === "kelvo",
        JSON.stringify(client.getServerVersion()));
  const sum = await client.callTool({ name: "calculator", arguments: { expression: "6*7" } });
  check("the calculator answers", textOf(sum) === "42" && !sum.isError, JSON.stringify(sum));
  const path = join(scratch, "written.txt");
  const wrote = await client.callTool({ name: "fs-write", arguments: { path, content: "from the peer\n" } });
  check("fs-write writes", !wrote.isError, JSON.stringify(wrote));
  const read = await client.callTool({ name: "fs-read", arguments: { path } });
  check("fs-read reads it back", JSON.parse(textOf(read)).content === "from the peer\n",
        JSON.stringify(read));
  const refused = await client.callTool({ name: "web-fetch", arguments: { url: "http://127.0.0.1:1/" } });
  check("a tool not allowed answers isError", refused.isError === true &&
        textOf(refused) === "Tool 'web-fetch' not found", JSON.stringify(refused));
  const pong = await client.ping();
  check("ping answers", JSON.stringify(pong) === "{}", JSON.stringify(pong));
  try {
    await client.request({ method: "resources/list" },
                         (await import("@modelcontextprotocol/sdk/types.js")).ListResourcesResultSchema);
    check("resources/list fails", false, "it answered");
  } catch (error) {
    check("resources/list fails with -32601", error.code === -32601, String(error));
  }
});

await session("calculator,clipboard-read,clipboard-write,fs-read,fs-write,ocr-image,shell-exec,web-fetch,web-search",
              async (client) => {
  const listed = await client.listTools();  // the SDK checks each input schema here
  const names = listed.tools.map((tool) => tool.name);
  check("listTools passes the SDK's result check, sorted by id",
        JSON.stringify(names) === JSON.stringify([...names].sort()) && names.includes("calculator") &&
        listed.tools.every((tool) => tool.inputSchema.type === "object"), JSON.stringify(names));
});

process.exit(failed ? 1 : 0);
