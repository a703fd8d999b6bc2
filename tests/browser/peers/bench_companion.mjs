// The bridge benchmark's peers, on the ws package:
//
//   node bench_companion.mjs serve <port> <token>  a companion for chromium/chrome that
//       answers every request at once, until its standard input closes
//   node bench_companion.mjs echo <count>          the floor: a ws client and server in this
//       process echoing one request-sized message <count> times in turn; prints
//       {"p50_us", "p99_us"}
import WebSocket, { WebSocketServer } from 'ws';

const [mode, ...rest] = process.argv.slice(2);

function tab(id) {
  return { id: String(id), browser: { family: 'chromium', variant: 'chrome', profileId: 'Default' },
    windowId: '1', index: id, title: `Tab ${id}`, url: `https://example.test/${id}`,
    isActive: id === 1, isPinned: false, isAudible: false };
}

function serve([port, token]) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/bridge?family=chromium&variant=chrome`,
    { headers: { authorization: `Bearer ${token}` } });
  socket.on('open', () => {
    socket.send(JSON.stringify({ type: 'hello', version: 3,
      browser: { family: 'chromium', variant: 'chrome', profiles: ['Default'] } }));
    socket.send(JSON.stringify({ type: 'event', name: 'tabs.snapshot', payload: [tab(1), tab(2)] }));
  });
  socket.on('message', (data) => {
    const request = JSON.parse(data.toString());
    socket.send(JSON.stringify({ type: 'res', id: request.id, ok: true, result: request.params }));
  });
  socket.on('close', () => process.exit(0));
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}

async function echo([count]) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (peer) => peer.on('message', (data) => peer.send(data.toString())));
  await new Promise((resolve) => server.on('listening', resolve));
  const client = new WebSocket(`ws://127.0.0.1:${server.address().port}/`);
  await new Promise((resolve) => client.on('open', resolve));
  const message = JSON.stringify({ type: 'req', id: '00000000-0000-4000-8000-000000000000',
    method: 'tabs.activate', params: { tabId: '1' } });
  const times = [];
  for (let i = 0; i < Number(count); ++i) {
    const start = process.hrtime.bigint();
    await new Promise((resolve) => { client.once('message', resolve); client.send(message); });
    times.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  times.sort((a, b) => a - b);
  process.stdout.write(JSON.stringify({ p50_us: times[Math.floor(times.length / 2)],
    p99_us: times[Math.floor((times.length - 1) * 0.99)] }));
  process.exit(0);
}

({ serve, echo })[mode](rest);
