// Debian's Chromium, headless, against the bridge on 127.0.0.1:
//   - a page served from another 127.0.0.1 port tries "/pair-request" and
//     "/bridge" (with a token that is valid for its build): its real Origin
//     is refused;
//   - a name that --host-resolver-rules maps to 127.0.0.1 reaches the bridge
//     with its own Host and is refused on every route;
//   - the unpacked test companion (--load-extension) pairs and connects; the
//     test resolves the pairing and sends it requests, the last one
//     "test.finish".
// Prints one JSON object of what each saw.
//
//   node chromium_bridge.cjs <bridge port> <token of chromium/webpage>

const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

const CHROMIUM = "/usr/bin/chromium";
const { chromium } = require(path.join(__dirname, "../../core/app_config/browser/node_modules/playwright-core"));

const [bridgePort, pageToken] = process.argv.slice(2);
const bridge = `127.0.0.1:${bridgePort}`;
const PROBE_TITLE = "Kelvo bridge probe";

// The page tries both routes and records what it could see; the statuses
// come from the browser's own network log (a no-cors answer is opaque).
const probePage = `<!doctype html><title>${PROBE_TITLE}</title><script>
window.__probe = {};
(async () => {
  try {
    await fetch("http://${bridge}/pair-request", { method: "POST", mode: "no-cors",
      body: JSON.stringify({ family: "chromium", variant: "webpage" }) });
    __probe.pairRequest = "sent";
  } catch (error) { __probe.pairRequest = String(error); }
  const socket = new WebSocket("ws://${bridge}/bridge?family=chromium&variant=webpage",
    ["kelvo.v1", "bearer.${pageToken}"]);
  socket.onopen = () => { __probe.opened = true; socket.close(); };
  socket.onclose = (event) => { __probe.close = event.code; __probe.done = true; };
})();
</script>`;

function servePage() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(probePage);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Statuses of every HTTP request to the bridge, as the browser's network log has them.
async function networkLog(context, page) {
  const log = [];
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  cdp.on("Network.responseReceived", ({ response }) => {
    if (response.url.includes(`:${bridgePort}/`)) log.push({ url: response.url, status: response.status });
  });
  return log;
}

async function until(condition, what, limit = 60000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

(async () => {
  const extension = fs.mkdtempSync(path.join(os.tmpdir(), "kelvo-companion-"));
  fs.cpSync(path.join(__dirname, "extension"), extension, { recursive: true });
  fs.writeFileSync(path.join(extension, "config.js"), `self.bridgePort = ${Number(bridgePort)};\n`);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kelvo-chromium-"));
  const server = await servePage();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    ignoreDefaultArgs: ["--disable-extensions"],
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP rebound.test 127.0.0.1, EXCLUDE localhost",
      `--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
    ],
  });
  const result = {};
  try {
    // The page of another origin; it stays open, so the companion lists it.
    const page = await context.newPage();
    const pageLog = await networkLog(context, page);
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
    await until(() => page.evaluate(() => window.__probe.done), "the page's probes", 20000);
    result.page = { probe: await page.evaluate(() => window.__probe), network: pageLog };

    // A rebound name: the bridge sees Host rebound.test.
    const rebound = await context.newPage();
    const reboundLog = await networkLog(context, rebound);
    const origin = `http://rebound.test:${bridgePort}`;
    const discover = await rebound.goto(`${origin}/discover`);
    result.rebound = {
      discover: { status: discover.status(), body: await discover.text() },
      routes: await rebound.evaluate(async () => {
        const statuses = {};
        for (const route of ["/discover", "/pair-status/x"])
          statuses[route] = (await fetch(route)).status;
        const pair = await fetch("/pair-request", { method: "POST", headers: { "content-type": "application/json" },
          body: JSON.stringify({ family: "chromium", variant: "rebound" }) });
        statuses["/pair-request"] = pair.status;
        statuses.body = await pair.text();
        statuses.close = await new Promise((resolve) => {
          const socket = new WebSocket(`ws://${location.host}/bridge?family=chromium&variant=rebound`, ["kelvo.v1", "bearer.x"]);
          socket.onclose = (event) => resolve(event.code);
        });
        return statuses;
      }),
      network: reboundLog,
    };
    await rebound.close();

    // The companion, which the test pairs and drives.
    const worker = context.serviceWorkers()[0] || (await context.waitForEvent("serviceworker", { timeout: 20000 }));
    result.extensionOrigin = worker.url().split("/").slice(0, 3).join("/");
    await until(() => worker.evaluate(() => self.companion.finished || self.companion.error || self.companion.close),
      "the companion to finish", 90000);
    result.companion = await worker.evaluate(() => self.companion);
  } catch (error) {
    result.error = String(error);
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(extension, { recursive: true, force: true });
  }
  process.stdout.write(JSON.stringify(result));
  process.exit(0);
})();
