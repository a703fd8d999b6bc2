// A companion on the ws package that greets, then sends the text of each file
// named after its token as one message, in order; it answers "tabs.activate"
// with its params and "quit" by closing, and prints how the connection closed.
//
//   node file_companion.mjs <port> <family> <variant> <token> <file>...
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';

const [port, family, variant, token, ...files] = process.argv.slice(2);
const url = `ws://127.0.0.1:${port}/bridge?family=${family}&variant=${variant}`;
const socket = new WebSocket(url, { headers: { authorization: `Bearer ${token}` } });
const seen = {};
socket.on('open', () => {
  socket.send(JSON.stringify({ type: 'hello', version: 3, browser: { family, variant, profiles: ['Default'] } }));
  for (const file of files) socket.send(readFileSync(file, 'utf8'));
});
socket.on('message', (data) => {
  const request = JSON.parse(data.toString());
  if (request.method === 'tabs.activate')
    socket.send(JSON.stringify({ type: 'res', id: request.id, ok: true, result: request.params }));
  if (request.method === 'quit') socket.close(1000, 'bye');
});
socket.on('close', (code) => process.stdout.write(JSON.stringify({ ...seen, close: code })));
socket.on('error', (error) => { seen.error = error.message; });
