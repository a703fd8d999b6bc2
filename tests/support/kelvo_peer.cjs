'use strict';
// What the Node.js peers of the process tests share: a private home with its
// XDG directories for one `kelvo`, a connection speaking the socket's
// line-delimited JSON, a poller keeping one "bridge_poll" outstanding, and
// the wait for the socket to appear.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

// A fresh home under the temporary directory; `env` points `kelvo` at it.
function makeSandbox(prefix) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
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
  return { root, env, socketPath: path.join(root, dirs.run, 'org.kelvo', 'ipc.sock') };
}

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    this.channels = new Map(); // channel name -> the messages sent on it, in order
    this.channelWaiters = [];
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

  static open(socketPath) {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(socketPath, () => resolve(new Connection(socket)));
      socket.once('error', reject);
    });
  }

  receive(message) {
    if ('channel' in message && !('id' in message)) {
      if (!this.channels.has(message.channel)) this.channels.set(message.channel, []);
      this.channels.get(message.channel).push(message.message);
      for (const waiter of this.channelWaiters.splice(0)) waiter();
      return;
    }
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

  // The first message on the channel that `matches`.
  async channelMessage(channel, matches = () => true) {
    for (;;) {
      const found = (this.channels.get(channel) ?? []).find(matches);
      if (found !== undefined) return found;
      await new Promise((resolve) => this.channelWaiters.push(resolve));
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

// The socket's file exists from its bind, a moment before kelvo listens on
// it, so only a connection that is accepted shows the socket is open.
function acceptsConnections(socketPath) {
  return new Promise((resolve) => {
    const probe = net.connect(socketPath);
    probe.once('connect', () => {
      probe.destroy();
      resolve(true);
    });
    probe.once('error', () => resolve(false));
  });
}

async function waitForSocket(child, socketPath) {
  for (let tries = 0; tries < 300; ++tries) {
    if (child.exitCode !== null) throw new Error(`kelvo ended early with ${child.exitCode}`);
    if (fs.existsSync(socketPath) && (await acceptsConnections(socketPath))) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('kelvo never opened its socket');
}

module.exports = { makeSandbox, Connection, Poller, waitForSocket };
