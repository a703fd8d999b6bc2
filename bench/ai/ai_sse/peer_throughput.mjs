// The peers' side of kelvo-ai-sse-bench: the same 10 MB bodies, in the same
// 16 KiB pieces, framed by eventsource-parser with every event's data parsed
// as JSON (what each vendor library does with an event), and read whole by
// the OpenAI library's own stream reader. Prints MB/s per format, wall and
// CPU. Needs the packages of tests/ai/peers (scripts/setup installs them).
// Usage: node bench/ai/ai_sse/peer_throughput.mjs

import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const peers = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/ai/peers/node_modules");
const { createParser } = await import(pathToFileURL(join(peers, "eventsource-parser/dist/index.js")));
const { Stream } = await import(pathToFileURL(join(peers, "openai/streaming.mjs")));

const kBodyBytes = 10_000_000;
const kReadBytes = 16 << 10;
const formats = {
  anthropic:
    'data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a few words of the answer "}}\n\n',
  openai:
    'data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"a few words of the answer "},"finish_reason":null}]}\n\n',
  "openai responses":
    'data: {"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"a few words of the answer "}\n\n',
  google:
    'data: {"candidates":[{"content":{"parts":[{"text":"a few words of the answer "}],"role":"model"},"index":0}]}\r\n\r\n',
};

function bodyOf(line) {
  return Buffer.from(line.repeat(Math.ceil(kBodyBytes / line.length)));
}

function timed(run) {
  const cpu = process.cpuUsage();
  const start = process.hrtime.bigint();
  return Promise.resolve(run()).then((events) => {
    const wall = Number(process.hrtime.bigint() - start) / 1e9;
    const used = process.cpuUsage(cpu);
    return { wall, cpu: (used.user + used.system) / 1e6, events };
  });
}

function eventsourceParser(body) {
  let events = 0;
  const parser = createParser({
    onEvent: (event) => {
      JSON.parse(event.data);
      ++events;
    },
  });
  const decoder = new TextDecoder();
  for (let at = 0; at < body.length; at += kReadBytes)
    parser.feed(decoder.decode(body.subarray(at, at + kReadBytes), { stream: true }));
  return events;
}

async function openaiStream(body) {
  const pieces = new ReadableStream({
    start(controller) {
      for (let at = 0; at < body.length; at += kReadBytes)
        controller.enqueue(body.subarray(at, at + kReadBytes));
      controller.close();
    },
  });
  let events = 0;
  const stream = Stream.fromSSEResponse(new Response(pieces), new AbortController());
  for await (const item of stream) if (item) ++events;
  return events;
}

for (const [name, line] of Object.entries(formats)) {
  const body = bodyOf(line);
  for (const [reader, run] of [
    ["eventsource-parser + JSON.parse", () => eventsourceParser(body)],
    ["openai Stream", () => openaiStream(body)],
  ]) {
    await timed(run);  // warm-up
    const { wall, cpu, events } = await timed(run);
    const mb = body.length / 1e6;
    console.log(
      `${name.padEnd(17)} ${reader.padEnd(32)} ${(mb / wall).toFixed(1)} MB/s wall, ` +
        `${(mb / cpu).toFixed(1)} MB/s CPU, ${events} events`,
    );
  }
}
