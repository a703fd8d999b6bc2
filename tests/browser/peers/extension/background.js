// The test companion: discovers the bridge on the port its test wrote into
// config.js, pairs, connects with its token as a subprotocol item (a browser
// cannot set Authorization on a WebSocket), reports the open tabs and
// answers "tabs.activate" and "test.finish". The test reads `self.companion`.
importScripts('config.js');

const base = `http://127.0.0.1:${self.bridgePort}`;
self.companion = { steps: [], requests: [] };
const note = (step) => self.companion.steps.push(step);

async function tabsSnapshot() {
  const tabs = await chrome.tabs.query({});
  return tabs.map((t) => ({
    id: String(t.id), browser: { family: 'chromium', variant: 'chromium', profileId: 'Default' },
    windowId: String(t.windowId), index: t.index, title: t.title ?? '', url: t.url ?? '',
    isActive: t.active, isPinned: t.pinned, isAudible: Boolean(t.audible),
  }));
}

function connect(token) {
  const socket = new WebSocket(`ws://127.0.0.1:${self.bridgePort}/bridge?family=chromium&variant=chromium`,
    ['kelvo.v1', `bearer.${token}`]);
  socket.onopen = async () => {
    self.companion.protocol = socket.protocol;
    note('connected');
    socket.send(JSON.stringify({ type: 'hello', version: 3,
      browser: { family: 'chromium', variant: 'chromium', profiles: ['Default'] } }));
    socket.send(JSON.stringify({ type: 'event', name: 'tabs.snapshot', payload: await tabsSnapshot() }));
  };
  socket.onmessage = async (message) => {
    const request = JSON.parse(message.data);
    self.companion.requests.push(request.method);
    const answer = (body) => socket.send(JSON.stringify({ type: 'res', id: request.id, ...body }));
    try {
      if (request.method === 'tabs.activate') {
        const tab = await chrome.tabs.update(Number(request.params.tabId), { active: true });
        answer({ ok: true, result: { tabId: String(tab.id), title: tab.title } });
      } else if (request.method === 'test.finish') {
        answer({ ok: true, result: null });
        self.companion.finished = true;
      } else {
        answer({ ok: false, error: `unknown method ${request.method}` });
      }
    } catch (error) {
      answer({ ok: false, error: String(error) });
    }
  };
  // A tab that loads or changes its title is reported with the rest.
  const report = async () => {
    if (socket.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify({ type: 'event', name: 'tabs.snapshot', payload: await tabsSnapshot() }));
  };
  chrome.tabs.onUpdated.addListener(report);
  socket.onclose = (event) => { self.companion.close = event.code; note('closed'); };
}

(async () => {
  try {
    self.companion.discover = await (await fetch(`${base}/discover`)).json();
    note('discovered');
    const requested = await fetch(`${base}/pair-request`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ family: 'chromium', variant: 'chromium' }),
    });
    const { pairing_id: id } = await requested.json();
    note('requested');
    const status = await (await fetch(`${base}/pair-status/${id}`)).json();
    self.companion.status = status.status;
    if (status.status !== 'approved') return;
    note('paired');
    connect(status.token);
  } catch (error) {
    self.companion.error = String(error);
  }
})();
