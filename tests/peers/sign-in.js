// Signs in through the reference PDS's sign-in page in headless Chromium and prints the URL the
// browser was sent back to (with code, state and iss) as one line.
//   NODE_PATH=<peers node_modules> node sign-in.js AUTHORIZATION_URL REDIRECT_URI HANDLE PASSWORD
// Chromium is the one named by KELVARIN_CHROMIUM, else the first "chromium" on PATH. The redirect
// is caught inside the browser, so nothing needs to listen on the redirect URI. Every wait is
// bounded, and the whole run ends by itself after kOverallMs.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kOverallMs = 90000;
const kStepMs = 20000;
const kFlags = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function findChromium() {
  if (process.env.KELVARIN_CHROMIUM) return process.env.KELVARIN_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

async function signIn(authorizationUrl, redirectUri, handle, password) {
  const { chromium } = require('playwright-core');
  const executablePath = findChromium();
  if (!executablePath) throw new Error('chromium not found on PATH (set KELVARIN_CHROMIUM)');
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvarin-chromium-'));
  const asRoot = process.getuid?.() === 0;
  let context;
  try {
    // Chromium will not start as root with its sandbox; everyone else keeps it.
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath,
      headless: true,
      args: kFlags,
      chromiumSandbox: !asRoot,
      timeout: kStepMs,
    });
    let backTo;
    const redirected = new Promise((resolve) => {
      backTo = resolve;
    });
    await context.route((url) => url.href.startsWith(redirectUri), async (route) => {
      backTo(route.request().url());
      await route.fulfill({ status: 200, contentType: 'text/plain', body: 'signed in' });
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(kStepMs);
    await page.goto(authorizationUrl);

    const identifier = page.locator('input[name="username"], input[autocomplete="username"]').first();
    if ((await identifier.count()) > 0 && (await identifier.inputValue()) === '') await identifier.fill(handle);
    await page.locator('input[type="password"]').first().fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('button', { name: 'Authorize' }).click();

    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('no redirect back to ' + redirectUri)), kStepMs);
    });
    try {
      return await Promise.race([redirected, timeout]);
    } finally {
      clearTimeout(timer);
    }
  } finally {
    if (context) await context.close().catch(() => {});
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
}

async function main() {
  const [authorizationUrl, redirectUri, handle, password] = process.argv.slice(2);
  if (!authorizationUrl || !redirectUri || !handle || !password) {
    throw new Error('usage: sign-in.js AUTHORIZATION_URL REDIRECT_URI HANDLE PASSWORD');
  }
  const backTo = await signIn(authorizationUrl, redirectUri, handle, password);
  process.stdout.write(backTo + '\n');
}

const overall = setTimeout(() => {
  process.stderr.write('sign-in: gave up after ' + kOverallMs + ' ms\n');
  process.exit(3);
}, kOverallMs);
overall.unref();

main().then(
  () => process.exit(0),
  (error) => {
    process.stderr.write('sign-in: ' + (error && error.stack ? error.stack : error) + '\n');
    process.exit(1);
  },
);
