// Node's side of kelvo-cli-claude-stream-bench: the same claude stand-in
// started with child_process, its output read with readline, every line
// parsed with JSON.parse and its text delta taken, as a Node front end of a
// command-line agent would. Prints {"lines":N,"seconds":S,"cpu_seconds":C}.
// Usage: node claude_node_lines.mjs PROGRAM
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const started = process.hrtime.bigint();
const cpuAtStart = process.cpuUsage();
const child = spawn(process.argv[2], [], { stdio: ["ignore", "pipe", "inherit"] });
let lines = 0;
let chars = 0;
for await (const line of createInterface({ input: child.stdout, crlfDelay: Infinity })) {
  const value = JSON.parse(line);
  if (value.type === "stream_event" && value.event?.type === "content_block_delta" &&
      value.event.delta?.type === "text_delta") {
    chars += value.event.delta.text.length;
    ++lines;
  }
}
await new Promise((resolve) => (child.exitCode === null ? child.on("exit", resolve) : resolve()));
const cpu = process.cpuUsage(cpuAtStart);
console.log(JSON.stringify({
  lines,
  chars,
  seconds: Number(process.hrtime.bigint() - started) / 1e9,
  cpu_seconds: (cpu.user + cpu.system) / 1e6,
}));
