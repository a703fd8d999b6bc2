// The floor for kelvo-network-bench: a Node ws client echoing <bytes> <count>
// times through the peer's /echo path, printing p50 and p99 in microseconds
// and the bytes echoed per second.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../../tests/network/peers/package.json'));
const WebSocket = require('ws');

const [port, bytes, count] = process.argv.slice(2).map(Number);
const socket = new WebSocket(`ws://127.0.0.1:${port}/echo`);
const message = 'x'.repeat(bytes);
const times = [];
let started = 0n;
let begun = 0n;
socket.on('open', () => {
  begun = process.hrtime.bigint();
  started = begun;
  socket.send(message);
});
socket.on('message', () => {
  const now = process.hrtime.bigint();
  times.push(Number(now - started) / 1000);
  if (times.length === count) {
    times.sort((a, b) => a - b);
    const seconds = Number(now - begun) / 1e9;
    console.log(JSON.stringify({
      p50_us: times[Math.floor(count * 0.5)],
      p99_us: times[Math.min(count - 1, Math.floor(count * 0.99))],
      bytes_per_second: (bytes * count) / seconds,
    }));
    socket.close();
    return;
  }
  started = process.hrtime.bigint();
  socket.send(message);
});
