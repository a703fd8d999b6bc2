// Frames a server-sent-event stream with eventsource-parser, fed one byte at
// a time so every line and every character is split, and prints the data of
// each event as a JSON array of strings. Usage: node frame_events.mjs <file>.

import { readFileSync } from "node:fs";
import { createParser } from "eventsource-parser";

const bytes = readFileSync(process.argv[2]);
const events = [];
const parser = createParser({ onEvent: (event) => events.push(event.data) });
const decoder = new TextDecoder("utf-8");
for (const byte of bytes) parser.feed(decoder.decode(Uint8Array.of(byte), { stream: true }));
parser.feed(decoder.decode());
process.stdout.write(JSON.stringify(events));
