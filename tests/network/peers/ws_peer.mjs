// A WebSocket server on 127.0.0.1 for the WebSocket tests, built on the ws
// package. It prints "PORT <n>" once listening; the request path picks the
// behaviour:
//   /echo          echoes text; answers a close with the same code and reason
//   /headers       sends the handshake's raw headers as one JSON text
//   /bye           closes at once with 4001 "bye"
//   /drop          drops the TCP connection without a close frame
//   /binary        sends the bytes 1, 2, 3 and then waits
//   /big           sends one 20 MiB binary frame
//   /ignore-close  completes the handshake, then never answers anything
//   /chatty        like /ignore-close, but keeps sending text frames
// Any other path is answered 404. With "--tls <cert> <key>" it serves wss.
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { WebSocketServer } from 'ws';

const args = process.argv.slice(2);
const tls = args[0] === '--tls';
const server = tls
  ? createHttps({ cert: readFileSync(args[1]), key: readFileSync(args[2]) })
  : createHttp();
const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });

function raw(request, socket) {
  const accept = createHash('sha1')
    .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
    .digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
               `Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  socket.on('data', () => {});
  socket.on('error', () => {});
}

function textFrame(text) {
  const payload = Buffer.from(text);
  return Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
}

server.on('upgrade', (request, socket, head) => {
  const path = request.url.split('?')[0];
  const known = ['/echo', '/headers', '/bye', '/drop', '/binary', '/big', '/ignore-close', '/chatty'];
  if (!known.includes(path)) {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  if (path === '/ignore-close') return raw(request, socket);
  if (path === '/chatty') {
    raw(request, socket);
    const timer = setInterval(() => socket.write(textFrame('more')), 20);
    socket.on('close', () => clearInterval(timer));
    return;
  }
  wss.handleUpgrade(request, socket, head, (ws) => {
    ws.on('error', () => {});
    if (path === '/echo') ws.on('message', (data, binary) => ws.send(data, { binary }));
    if (path === '/headers') ws.send(JSON.stringify({ url: request.url, headers: request.rawHeaders }));
    if (path === '/bye') ws.close(4001, 'bye');
    if (path === '/drop') ws._socket.destroy();
    if (path === '/binary') ws.send(Buffer.from([1, 2, 3]));
    if (path === '/big') ws.send(Buffer.alloc(20 * 1024 * 1024, 7));
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
