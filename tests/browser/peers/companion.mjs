// A fake companion extension on the ws package, one scenario per run; it
// prints one JSON object of what it saw when the scenario ends.
//
//   node companion.mjs pair <port> <family> <variant>
//   node companion.mjs serve <port> <family> <variant> <token> header|protocol
//   node companion.mjs knock <port> <family> <variant> <authorization|-> <protocols|->
//   node companion.mjs raw <port> <query> <header: value>...
//   node companion.mjs big <port> <family> <variant> <token> <bytes>
import http from 'node:http';
import WebSocket from 'ws';

const [mode, port, ...rest] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;

function tab(id, active) {
  return {
    id, browser: { family: 'chromium', variant: 'chrome', profileId: 'Default' },
    windowId: '1', index: Number(id), title: `Tab ${id}`, url: `https://example.test/${id}`,
    isActive: active, isPinned: false, isAudible: false,
  };
}

async function pair([family, variant]) {
  const discover = await (await fetch(`${base}/discover`)).json();
  const requested = await fetch(`${base}/pair-request`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ family, variant }),
  });
  const { pairing_id: id } = await requested.json();
  const status = await (await fetch(`${base}/pair-status/${id}`)).json();
  return { discover, id, status };
}

function bridgeUrl(family, variant) {
  return `ws://127.0.0.1:${port}/bridge?family=${encodeURIComponent(family)}&variant=${encodeURIComponent(variant)}`;
}

// Greets, reports two tabs, then answers by method: "tabs.activate" with its
// params, "page.snapshot" with a failure (the "pages" build: with a page),
// "page.query" with one match, "page.action", "tabs.open" and "search.web"
// with success, "tabs.close" never, "drop" by
// cutting the TCP connection, "quit" by closing normally.
function serve([family, variant, token, how]) {
  return new Promise((resolve) => {
    const seen = { requests: [] };
    const socket = how === 'header'
      ? new WebSocket(bridgeUrl(family, variant), { headers: { authorization: `Bearer ${token}` } })
      : new WebSocket(bridgeUrl(family, variant), ['kelvo.v1', `bearer.${token}`]);
    socket.on('open', () => {
      seen.protocol = socket.protocol;
      socket.send(JSON.stringify({ type: 'hello', version: 3,
        browser: { family, variant, profiles: ['Default'] } }));
      const own = (t) => ({ ...t, browser: { family, variant, profileId: 'Default' } });
      socket.send(JSON.stringify({ type: 'event', name: 'tabs.snapshot',
        payload: [own(tab('1', false)), own(tab('2', true))] }));
      socket.send(JSON.stringify({ type: 'event', name: 'window.focused', payload: null }));
    });
    socket.on('message', (data, binary) => {
      const request = JSON.parse(data.toString());
      seen.requests.push({ text: data.toString(), binary });
      const answer = (body) => socket.send(JSON.stringify({ type: 'res', id: request.id, ...body }));
      switch (request.method) {
        case 'tabs.activate': answer({ ok: true, result: request.params }); break;
        case 'page.snapshot':
          if (variant !== 'pages') { answer({ ok: false, error: 'no page here' }); break; }
          answer({ ok: true, result: { url: 'https://example.test/2', title: 'Tab 2',
            readableText: 'Hello', html: null, selection: 'Hel', meta: { lang: 'en' } } });
          break;
        case 'page.query':
          answer({ ok: true, result: [{ tag: 'a', attrs: { href: '/x', class: 'c' }, textContent: 'Link' }] });
          break;
        case 'page.action': case 'tabs.open': case 'search.web': answer({ ok: true, result: null }); break;
        case 'drop': socket._socket.destroy(); break;
        case 'quit': socket.close(1000, 'bye'); break;
        default: break;
      }
    });
    socket.on('close', (code, reason) => resolve({ ...seen, close: code, reason: reason.toString() }));
    socket.on('error', (error) => { seen.error = error.message; });
  });
}

function knock([family, variant, authorization, protocols]) {
  return new Promise((resolve) => {
    const options = authorization === '-' ? {} : { headers: { authorization } };
    const list = protocols === '-' ? undefined : protocols.split(',');
    const socket = new WebSocket(bridgeUrl(family, variant), list, options);
    const seen = {};
    // Admitted: say goodbye at once.
    socket.on('open', () => { seen.protocol = socket.protocol; socket.close(1000); });
    socket.on('unexpected-response', (request, response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    socket.on('close', (code, reason) => resolve({ ...seen, close: code, reason: reason.toString() }));
    socket.on('error', (error) => { seen.error = error.message; });
  });
}

// An upgrade written by hand, for what ws refuses to send or to accept.
function raw([query, ...headerLines]) {
  return new Promise((resolve) => {
    const headers = {
      connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13',
      'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==',
    };
    for (const line of headerLines) {
      const at = line.indexOf(':');
      headers[line.slice(0, at).toLowerCase()] = line.slice(at + 1).trim();
    }
    const request = http.request({ host: '127.0.0.1', port, path: `/bridge?${query}`, headers });
    request.on('upgrade', (response, socket) => {
      const result = { status: response.statusCode, protocol: response.headers['sec-websocket-protocol'] ?? null };
      let bytes = Buffer.alloc(0);
      socket.on('data', (chunk) => { bytes = Buffer.concat([bytes, chunk]); });
      socket.on('close', () => {
        // A server's close frame: 0x88, a length, the code, the reason.
        if (bytes.length >= 4 && bytes[0] === 0x88) {
          result.close = bytes.readUInt16BE(2);
          result.reason = bytes.subarray(4, 2 + (bytes[1] & 0x7f)).toString();
        }
        resolve(result);
      });
      socket.end();
    });
    request.on('response', (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.end();
  });
}

// Greets, then sends one tabs.snapshot of exactly `bytes` bytes (a tab whose
// title fills it up); answers "quit" by closing normally.
function big([family, variant, token, bytes]) {
  return new Promise((resolve) => {
    const socket = new WebSocket(bridgeUrl(family, variant), { headers: { authorization: `Bearer ${token}` } });
    const seen = {};
    socket.on('open', () => {
      socket.send(JSON.stringify({ type: 'hello', version: 3, browser: { family, variant, profiles: ['Default'] } }));
      const frame = (title) => JSON.stringify({ type: 'event', name: 'tabs.snapshot',
        payload: [{ ...tab('1', true), browser: { family, variant, profileId: 'Default' }, title }] });
      const title = 'x'.repeat(Number(bytes) - Buffer.byteLength(frame('')));
      seen.sent = Buffer.byteLength(frame(title));
      socket.send(frame(title));
    });
    socket.on('message', (data) => {
      if (JSON.parse(data.toString()).method === 'quit') socket.close(1000, 'bye');
    });
    socket.on('close', (code, reason) => resolve({ ...seen, close: code, reason: reason.toString() }));
    socket.on('error', (error) => { seen.error = error.message; });
  });
}

const scenarios = { pair, serve, knock, raw, big };
const result = await scenarios[mode](rest);
process.stdout.write(JSON.stringify(result));
process.exit(0);
