'use strict';
// Stands in for the launcher page: drives the real `kelvo` over its socket
// with one "bridge_poll" always outstanding, while a second connection
// follows the "settings" window's events. Exits non-zero on the first
// failed check.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { makeSandbox, Connection, Poller, waitForSocket } = require(
  path.join(__dirname, '..', '..', 'support', 'kelvo_peer.cjs'));

const kelvoBinary = process.argv[2];
const { root, env, socketPath } = makeSandbox('kelvo-page-');

async function main() {
  const child = spawn(kelvoBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await waitForSocket(child, socketPath);
    const page = await Connection.open(socketPath);
    const settings = await Connection.open(socketPath);
    const subscribed = await settings.send({ subscribe: 'settings' });
    assert.equal(subscribed.ok, true);
    const poller = new Poller(page);

    assert.equal(await page.invoke('is_visible'), false);
    await page.invoke('show');
    assert.equal(await page.invoke('is_visible'), true);
    await page.invoke('set_launcher_height', { height: 300 });
    await page.invoke('set_launcher_height', { height: 420, afterNextPresentationUpdate: true });
    await page.invoke('confirm_launcher_paint');
    await page.invoke('cancel_launcher_resize');
    const range = await page.refused('set_launcher_height', { height: 49.9 });
    assert.match(JSON.stringify(range), /between 50 and 2000, got 49.9/);
    await page.invoke('set_ui_scale', { scale: 1.16 });
    await page.invoke('set_panel_appearance', { pref: 'dark' });
    assert.equal(await page.invoke('simulate_paste'), null);

    // The hide goes through the event bridge: queued for the polling page,
    // sent straight to every other window.
    await page.invoke('hide');
    assert.equal(await page.invoke('is_visible'), false);
    const polled = await poller.eventNamed('kelvo:launcher-did-hide');
    assert.equal(polled.payload, null);
    const followed = await settings.eventNamed('kelvo:launcher-did-hide');
    assert.equal(followed.window, 'settings');

    poller.stopped = true;
    await page.send({ window: 'main', command: 'quit_app', args: {} });
    assert.equal(await exited, 0);
    page.close();
    settings.close();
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
