'use strict';
// Plays the front end's extension host against the real `kelvo` over its
// socket: discovers an installed extension, restores its worker,
// acknowledges the mount with its token (read from "bridge_poll"), then
// dispatches a command to the view and receives it. Exits non-zero on the
// first failed check.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { makeSandbox, Connection, Poller, waitForSocket } = require(
  path.join(__dirname, '..', '..', 'support', 'kelvo_peer.cjs'));

const kelvoBinary = process.argv[2];
const { root, env, socketPath } = makeSandbox('kelvo-runtime-');

async function main() {
  const child = spawn(kelvoBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await waitForSocket(child, socketPath);
    const page = await Connection.open(socketPath);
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
