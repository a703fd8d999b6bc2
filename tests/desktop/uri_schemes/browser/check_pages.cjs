// Loads extension pages in headless Chromium from the scheme server, in the spelling a web view
// uses for the extension scheme ("http://kelvo-extension.localhost:<port>/<id>/..."), and checks
// what the page sees:
//   - view pages learn their role and colour scheme, worker pages only their role;
//   - the page stays in standards mode ("CSS1Compat") whether its head has attributes or it
//     has no head at all;
//   - an image whose name holds a space loads;
//   - another extension's file is refused, through a link and through an encoded "../".
//
//   node check_pages.cjs <path of kelvo-uri-schemes-server>
// Uses the playwright-core that tests/core/app_config/browser installs.

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const CHROMIUM = "/usr/bin/chromium";
const SKIP = 77;

function unavailable(what) {
  if (process.env.CI === "true") {
    console.error(`FAIL: ${what} (run scripts/setup)`);
    process.exit(1);
  }
  console.log(`SKIP: ${what} (run scripts/setup)`);
  process.exit(SKIP);
}

let chromium;
try {
  ({ chromium } = require(path.join(__dirname, "..", "..", "..", "core", "app_config", "browser", "node_modules", "playwright-core")));
} catch {
  unavailable("playwright-core is not installed in tests/core/app_config/browser");
}
if (!fs.existsSync(CHROMIUM)) unavailable(`${CHROMIUM} is not installed`);

// A 2×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8DwHwQBEPgD/U6VwW8AAAAASUVORK5CYII=",
  "base64");

const PROBE = `<script>
window.__result = (async () => {
  const img = document.getElementById("pic");
  if (img && !img.complete) await new Promise((done) => { img.onload = done; img.onerror = done; });
  const status = async (url) => (await fetch(url)).status;
  const first = document.head.firstElementChild;
  return {
    role: window.__KELVO_ROLE__ ?? null,
    colorScheme: document.querySelector('meta[name="color-scheme"]')?.content ?? null,
    firstInHead: first ? first.tagName : null,
    compatMode: document.compatMode,
    headAttribute: document.head.getAttribute("data-page"),
    imageWidth: img ? img.naturalWidth : null,
    linkedOther: await status("beta-secret"),
    encodedOther: await status("..%2Fbeta%2Fsecret.txt"),
  };
})();
</script>`;

function buildTree(root) {
  const put = (relative, content) => {
    const file = path.join(root, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  };
  put("data/extensions/alpha/view.html",
    `<!DOCTYPE html>\n<html lang="en"><head data-page="alpha" class="page">\n<title>alpha</title></head>\n` +
    `<body><img id="pic" src="my icon.png">${PROBE}</body></html>`);
  put("data/extensions/alpha/worker.html", `<!DOCTYPE html><html><head></head><body>${PROBE}</body></html>`);
  put("data/extensions/alpha/my icon.png", PNG);
  put("data/extensions/beta/view.html", `<!DOCTYPE html>\n<html lang="en"><body>${PROBE}</body></html>`);
  put("data/extensions/beta/secret.txt", "beta's secret");
  fs.symlinkSync("../beta/secret.txt", path.join(root, "data/extensions/alpha/beta-secret"));
  fs.mkdirSync(path.join(root, "icons"));
  fs.mkdirSync(path.join(root, "thumbs"));
}

function startServer(serverPath, root) {
  const child = spawn(serverPath, [root], { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`scheme server exited with ${code}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening (\d+)/.exec(out);
      if (match) resolve({ child, port: match[1] });
    });
  });
}

const failures = [];
function check(label, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  console.log(`${ok ? "ok  " : "FAIL"} ${label}: ${JSON.stringify(actual)}`);
  if (!ok) failures.push(`${label}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

async function probe(context, url) {
  const page = await context.newPage();
  const response = await page.goto(url, { waitUntil: "load" });
  const result = await page.evaluate(() => window.__result);
  await page.close();
  return { status: response.status(), result };
}

(async () => {
  const [serverPath] = process.argv.slice(2);
  if (!serverPath) {
    console.error("usage: node check_pages.cjs <scheme server>");
    process.exit(2);
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "kelvo-schemes-"));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kelvo-chromium-"));
  buildTree(root);
  const { child, port } = await startServer(serverPath, root);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  try {
    const base = `http://kelvo-extension.localhost:${port}`;
    const alpha = await probe(context, `${base}/alpha/view.html?theme=dark`);
    check("view page with head attributes: status", alpha.status, 200);
    check("view page with head attributes: role", alpha.result.role, "view");
    check("view page with head attributes: colour scheme", alpha.result.colorScheme, "dark");
    check("view page with head attributes: declaration first in head", alpha.result.firstInHead, "META");
    check("view page with head attributes: head keeps its attributes", alpha.result.headAttribute, "alpha");
    check("view page with head attributes: standards mode", alpha.result.compatMode, "CSS1Compat");
    check("image named with a space loads", alpha.result.imageWidth, 2);
    check("another extension's file through a link", alpha.result.linkedOther, 403);
    check("another extension's file through an encoded ../", alpha.result.encodedOther, 403);

    const beta = await probe(context, `${base}/beta/view.html?theme=light`);
    check("view page without head: role", beta.result.role, "view");
    check("view page without head: colour scheme", beta.result.colorScheme, "light");
    check("view page without head: standards mode", beta.result.compatMode, "CSS1Compat");

    const worker = await probe(context, `${base}/alpha/worker.html`);
    check("worker page: role", worker.result.role, "worker");
    check("worker page: no colour scheme", worker.result.colorScheme, null);
    check("worker page: standards mode", worker.result.compatMode, "CSS1Compat");
  } finally {
    await context.close();
    child.stdin.end();
    child.kill();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(root, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(`${failures.length} check(s) failed`);
    process.exit(1);
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
