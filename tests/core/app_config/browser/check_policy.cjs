// Loads the embedded fixture pages in headless Chromium, served by the loopback asset server
// with their real policy header, and checks what the policy lets run:
//   - a hashed inline script runs, an unhashed one (injected at run time) and an inline event
//     handler do not;
//   - eval and functions built from text are refused under the release policy and allowed under
//     the development policy;
//   - frames of the page's own origin and objects never load;
//   - the web engine's own URL pattern implementation agrees with url_pattern_cases.json, the
//     expectations the scope matcher is tested against.
//
//   node check_policy.cjs <path of kelvo-app-config-asset-server>

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const CHROMIUM = "/usr/bin/chromium";
const SKIP = 77;

function unavailable(what) {
  // CI installs everything through scripts/setup: a missing piece there is a failure.
  if (process.env.CI === "true") {
    console.error(`FAIL: ${what} (run scripts/setup)`);
    process.exit(1);
  }
  console.log(`SKIP: ${what} (run scripts/setup)`);
  process.exit(SKIP);
}

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch {
  unavailable("playwright-core is not installed in tests/core/app_config/browser");
}
if (!fs.existsSync(CHROMIUM)) unavailable(`${CHROMIUM} is not installed`);

function startServer(serverPath, development) {
  const child = spawn(serverPath, development ? ["--development"] : [], { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`asset server exited with ${code}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening (\d+)/.exec(out);
      if (match) resolve({ child, origin: `http://127.0.0.1:${match[1]}` });
    });
  });
}

const failures = [];
function check(label, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  console.log(`${ok ? "ok  " : "FAIL"} ${label}: ${JSON.stringify(actual)}`);
  if (!ok) failures.push(`${label}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

async function probePage(context, url) {
  const page = await context.newPage();
  const response = await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => window.__probe && window.__probe.external, null, { timeout: 10000 }).catch(() => {});
  const probe = await page.evaluate(() => window.__probe || null);
  const policy = response.headers()["content-security-policy"] || "";
  await page.close();
  return { probe, policy };
}

async function checkUrlPatterns(context, origin) {
  const cases = JSON.parse(fs.readFileSync(path.join(__dirname, "..", "url_pattern_cases.json"), "utf8"));
  const page = await context.newPage();
  await page.goto(`${origin}/`, { waitUntil: "load" });
  const verdicts = await page.evaluate((list) => list.map((c) => {
    try {
      return new URLPattern(c.pattern).test(c.url);
    } catch (error) {
      return "error: " + error.message;
    }
  }), cases);
  await page.close();
  cases.forEach((c, i) => check(`URL pattern ${c.pattern} ~ ${c.url}`, verdicts[i], c.matches));
}

async function checkBuild(serverPath, context, development) {
  const build = development ? "development" : "release";
  const { child, origin } = await startServer(serverPath, development);
  try {
    const index = await probePage(context, `${origin}/`);
    check(`${build}: index policy carries script hashes`, /script-src [^;]*'sha256-/.test(index.policy), true);
    check(`${build}: index policy allows eval`, index.policy.includes("'unsafe-eval'"), development);
    check(`${build}: hashed inline script ran`, index.probe && index.probe.inline, true);
    check(`${build}: external module ran`, index.probe && index.probe.external, true);
    check(`${build}: unhashed inline script blocked`, index.probe && index.probe.injected, false);
    check(`${build}: inline event handler blocked`, index.probe && index.probe.handler, false);
    check(`${build}: eval`, index.probe && index.probe.eval, development ? "allowed" : "refused");
    check(`${build}: function from text`, index.probe && index.probe.functionFromText, development ? "allowed" : "refused");
    const violations = new Set(index.probe ? index.probe.violations : []);
    check(`${build}: blocked by script-src`, violations.has("script-src-elem") || violations.has("script-src-attr"), true);
    check(`${build}: own-origin frame refused`, violations.has("frame-src"), true);
    check(`${build}: object refused`, violations.has("object-src"), true);

    const settings = await probePage(context, `${origin}/settings`);
    check(`${build}: settings page served with its own hashes`, settings.probe && settings.probe.page, "settings");
    check(`${build}: settings inline script ran`, settings.probe && settings.probe.inline, true);

    if (!development) await checkUrlPatterns(context, origin);

    const script = await fetch(`${origin}/_app/immutable/entry/start.js`);
    check(`${build}: scripts are sent without a policy`, script.headers.get("content-security-policy"), null);
  } finally {
    child.stdin.end();
    child.kill();
  }
}

(async () => {
  const [serverPath] = process.argv.slice(2);
  if (!serverPath) {
    console.error("usage: node check_policy.cjs <asset server>");
    process.exit(2);
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kelvo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  try {
    await checkBuild(serverPath, context, false);
    await checkBuild(serverPath, context, true);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(`${failures.length} check(s) failed`);
    process.exit(1);
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
