'use strict';
// Plays the front end's extension host against the real `kelvo` over its
// socket: discovers an installed extension, restores its worker,
// acknowledges the mount with its token (read from "bridge_poll"), then
// dispatches a command to the view and receives it. Exits non-zero on the
// first failed check.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const kelvoBinary = process.argv[2];
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvo-runtime-'));
const dirs = { data: 'data', config: 'config', state: 'state', run: 'run' };
for (const dir of Object.values(dirs)) fs.mkdirSync(path.join(root, dir), { mode: 0o700 });
const env = {
  ...process.env,
  HOME: root,
  XDG_DATA_HOME: path.join(root, dirs.data),
  XDG_CONFIG_HOME: path.join(root, dirs.config),
  XDG_STATE_HOME: path.join(root, dirs.state),
  XDG_RUNTIME_DIR: path.join(root, dirs.run),
};
const socketPath = path.join(root, dirs.run, 'org.kelvo', 'ipc.sock');

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    let buffer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffer += chunk;
      for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        this.receive(JSON.parse(line));
      }
    });
  }

  static open() {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(socketPath, () => resolve(new Connection(socket)));
      socket.once('error', reject);
    });
  }

  receive(message) {
    if ('event' in message && !('id' in message)) {
      this.events.push(message);
      for (const waiter of this.eventWaiters.splice(0)) waiter();
      return;
    }
    const pending = this.pending.get(message.id);
    if (!pending) throw new Error(`a reply nobody asked for: ${JSON.stringify(message)}`);
    this.pending.delete(message.id);
    pending(message);
  }

  send(request) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.socket.write(JSON.stringify({ id, ...request }) + '\n');
    });
  }

  async invoke(command, args = {}) {
    const reply = await this.send({ window: 'main', command, args });
    if (!reply.ok) throw new Error(`${command} failed: ${JSON.stringify(reply.error)}`);
    return reply.result;
  }

  async refused(command, args) {
    const reply = await this.send({ window: 'main', command, args });
    assert.equal(reply.ok, false, `${command} should have been refused`);
    return reply.error;
  }

  async eventNamed(name) {
    for (;;) {
      const found = this.events.find((event) => event.event === name);
      if (found) return found;
      await new Promise((resolve) => this.eventWaiters.push(resolve));
    }
  }

  close() {
    this.socket.end();
  }
}

// Keeps one poll outstanding and collects what the polls deliver.
class Poller {
  constructor(connection) {
    this.connection = connection;
    this.delivered = [];
    this.waiters = [];
    this.stopped = false;
    this.loop = this.run();
  }

  async run() {
    while (!this.stopped) {
      const events = await this.connection.invoke('bridge_poll');
      this.delivered.push(...events);
      for (const waiter of this.waiters.splice(0)) waiter();
    }
  }

  // The nth event of that name (the first by default).
  async eventNamed(name, nth = 1) {
    for (;;) {
      const found = this.delivered.filter((event) => event.event === name)[nth - 1];
      if (found) return found;
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }
}

async function waitForSocket(child) {
  for (let tries = 0; tries < 300; ++tries) {
    if (child.exitCode !== null) throw new Error(`kelvo ended early with ${child.exitCode}`);
    if (fs.existsSync(socketPath)) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('kelvo never opened its socket');
}

async function main() {
  const child = spawn(kelvoBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await waitForSocket(child);
    const page = await Connection.open();
    const poller = new Poller(page);

    const extensions = await page.invoke('get_extensions_dir');
    const folder = path.join(extensions, 'peer');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify({
      id: 'peer', name: 'Peer', version: '1.0.0', background: { main: 'worker.js' },
      commands: [{ id: 'run', name: 'Run', mode: 'view', component: 'Run' }],
    }));
    const discovered = await page.invoke('discover_extensions');
    assert.ok(discovered.some((record) => record.manifest.id === 'peer'));

    assert.deepEqual(await page.invoke('restore_workers'), ['peer']);
    const mount = await poller.eventNamed('kelvo:iframe:mount');
    assert.deepEqual(mount.payload, { extensionId: 'peer', mountToken: 1, role: 'worker' });
    const queued = await page.invoke('iframe_ready_ack',
      { extensionId: 'peer', mountToken: mount.payload.mountToken, role: 'worker' });
    assert.deepEqual(queued, []);

    const message = { kind: 'command', payload: { commandId: 'run', args: { q: 'x' } }, source: 'search' };
    const outcome = await page.invoke('dispatch_to_extension', { extensionId: 'peer', message, role: 'view' });
    assert.deepEqual(outcome, { kind: 'needsMount', mountToken: 1 });
    const viewMount = (await poller.eventNamed('kelvo:iframe:mount', 2));
    assert.equal(viewMount.payload.role, 'view');
    const delivered = await page.invoke('iframe_ready_ack', { extensionId: 'peer', mountToken: 1, role: 'view' });
    assert.deepEqual(delivered, [message]);

    const snapshot = await page.invoke('get_extension_runtime_snapshot');
    assert.deepEqual(snapshot.map((row) => [row.role, row.state]), [['worker', 'ready'], ['view', 'ready']]);

    poller.stopped = true;
    await page.send({ window: 'main', command: 'quit_app', args: {} });
    assert.equal(await exited, 0);
    page.close();
  } catch (error) {
    child.kill('SIGKILL');
    console.error(stderr);
    throw error;
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
