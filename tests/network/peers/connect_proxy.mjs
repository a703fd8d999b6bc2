// An HTTP proxy on 127.0.0.1 for the proxy tests, with Node's own http
// module. It prints "PORT <n>" once listening and ends when its standard
// input closes. Arguments: --plain <port> --tls <port> --log <file>.
// A plain request (absolute URL) is forwarded to 127.0.0.1:<plain>; a
// CONNECT opens a tunnel to 127.0.0.1:<tls>, whatever host it names, except
// "refused.example", which is answered 403. Each request line the proxy
// receives is appended to the log file as "<method> <target>".
import { createServer, request as forward } from 'node:http';
import { connect } from 'node:net';
import { appendFileSync } from 'node:fs';

const args = process.argv.slice(2);
const option = (name) => args[args.indexOf(name) + 1];
const plainPort = Number(option('--plain'));
const tlsPort = Number(option('--tls'));
const log = option('--log');
const seen = (method, target) => appendFileSync(log, `${method} ${target}\n`);

const proxy = createServer((request, response) => {
  seen(request.method, request.url);
  const url = new URL(request.url);
  const upstream = forward(
    { host: '127.0.0.1', port: plainPort, method: request.method,
      path: url.pathname + url.search, headers: request.headers },
    (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
  upstream.on('error', () => response.destroy());
  request.pipe(upstream);
});

proxy.on('connect', (request, client, head) => {
  seen(request.method, request.url);
  if (request.url.startsWith('refused.example:')) {
    client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  const upstream = connect(tlsPort, '127.0.0.1', () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head.length) upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on('error', () => client.destroy());
  client.on('error', () => upstream.destroy());
});

proxy.listen(0, '127.0.0.1', () => console.log(`PORT ${proxy.address().port}`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
