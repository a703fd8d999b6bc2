// The peers' side of kelvo-ai-sse-bench: the same 10 MB bodies, in the same
// 16 KiB pieces, framed by eventsource-parser with every event's data parsed
// as JSON (what each vendor library does with an event), read whole by the
// OpenAI library's own stream reader, and streamed through each provider's
// own client (Anthropic, OpenAI, Google, Ollama), whose fetch answers with
// the body in memory: no socket, the library's reading alone. Prints MB/s
// per format, wall and CPU. Needs the packages of tests/ai/peers
// (scripts/setup installs them).
// Usage: node bench/ai/ai_sse/peer_throughput.mjs

import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const peers = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/ai/peers/node_modules");
const { createParser } = await import(pathToFileURL(join(peers, "eventsource-parser/dist/index.js")));
const { Stream } = await import(pathToFileURL(join(peers, "openai/streaming.mjs")));
const { default: Anthropic } = await import(pathToFileURL(join(peers, "@anthropic-ai/sdk/index.mjs")));
const { default: OpenAI } = await import(pathToFileURL(join(peers, "openai/index.mjs")));
const { GoogleGenAI } = await import(pathToFileURL(join(peers, "@google/genai/dist/node/index.mjs")));
const { Ollama } = await import(pathToFileURL(join(peers, "ollama/dist/index.mjs")));

const kBodyBytes = 10_000_000;
const kReadBytes = 16 << 10;
const formats = {
  anthropic:
    'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a few words of the answer "}}\n\n',
  openai:
    'data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"a few words of the answer "},"finish_reason":null}]}\n\n',
  "openai responses":
    'data: {"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"a few words of the answer "}\n\n',
  google:
    'data: {"candidates":[{"content":{"parts":[{"text":"a few words of the answer "}],"role":"model"},"index":0}]}\r\n\r\n',
  ollama:
    '{"model":"qwen3:8b","message":{"role":"assistant","content":"a few words of the answer "},"done":false}\n',
};
// Ollama's body is one JSON document a line, not an event stream, and ends
// with the line saying it is done.
const lastLines = { ollama: '{"model":"qwen3:8b","message":{"role":"assistant","content":""},"done":true}\n' };
const eventStreams = new Set(["anthropic", "openai", "openai responses", "google"]);

function bodyOf(line, last = "") {
  return Buffer.from(line.repeat(Math.ceil(kBodyBytes / line.length)) + last);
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

function piecesOf(body) {
  return new ReadableStream({
    start(controller) {
      for (let at = 0; at < body.length; at += kReadBytes)
        controller.enqueue(body.subarray(at, at + kReadBytes));
      controller.close();
    },
  });
}

async function openaiStream(body) {
  let events = 0;
  const stream = Stream.fromSSEResponse(new Response(piecesOf(body)), new AbortController());
  for await (const item of stream) if (item) ++events;
  return events;
}

// Every request of a vendor client is answered with the body, in pieces.
let answerBody;
const answering = async () =>
  new Response(piecesOf(answerBody), {
    status: 200,
    headers: { "content-type": answerBody === bodies.ollama ? "application/x-ndjson" : "text/event-stream" },
  });
globalThis.fetch = answering;  // the Google client takes no fetch of its own
const base = "http://127.0.0.1:9";
const key = "sk-bench";
const messages = [{ role: "user", content: "hello" }];

async function count(stream) {
  let events = 0;
  for await (const item of stream) if (item) ++events;
  return events;
}

const vendorClients = {
  anthropic: () =>
    new Anthropic({ apiKey: key, baseURL: base, maxRetries: 0, fetch: answering }).messages.create({
      model: "m",
      max_tokens: 64,
      messages,
      stream: true,
    }),
  openai: () =>
    new OpenAI({ apiKey: key, baseURL: base, maxRetries: 0, fetch: answering }).chat.completions.create({
      model: "m",
      messages,
      stream: true,
    }),
  "openai responses": () =>
    new OpenAI({ apiKey: key, baseURL: base, maxRetries: 0, fetch: answering }).responses.create({
      model: "m",
      input: "hello",
      stream: true,
    }),
  google: () =>
    new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: base } }).models.generateContentStream({
      model: "m",
      contents: "hello",
    }),
  ollama: () => new Ollama({ host: base, fetch: answering }).chat({ model: "m", messages, stream: true }),
};

async function vendorClient(name, body) {
  answerBody = body;
  return count(await vendorClients[name]());
}

const bodies = Object.fromEntries(Object.entries(formats).map(([name, line]) => [name, bodyOf(line, lastLines[name])]));
for (const name of Object.keys(formats)) {
  const body = bodies[name];
  const readers = [["vendor client", () => vendorClient(name, body)]];
  if (eventStreams.has(name))
    readers.unshift(
      ["eventsource-parser + JSON.parse", () => eventsourceParser(body)],
      ["openai Stream", () => openaiStream(body)],
    );
  for (const [reader, run] of readers) {
    await timed(run);  // warm-up
    const { wall, cpu, events } = await timed(run);
    const mb = body.length / 1e6;
    console.log(
      `${name.padEnd(17)} ${reader.padEnd(32)} ${(mb / wall).toFixed(1)} MB/s wall, ` +
        `${(mb / cpu).toFixed(1)} MB/s CPU, ${events} events`,
    );
  }
}
