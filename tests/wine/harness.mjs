// What the Wine tests of the programs share: the prefix's user folders, the environment a
// program under test gets (loopback only), starting and waiting for Wine processes, the
// steps' report, the message-box probe and the fake web view loader's side of its
// connection (tests/wine/webview2-fake), with a page's requests as its transport sends them.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import net from 'node:net';
import { userInfo } from 'node:os';
import path from 'node:path';

export const WAIT_MS = 60_000; // Wine on a loaded 2-core machine starts slowly
export const APP = 'https://app.kelvane.localhost';

export const prefix = process.env.WINEPREFIX ?? process.env.KELVANE_WINE_PREFIX;
if (!prefix) throw new Error('WINEPREFIX is not set (run this under scripts/wine-ctest)');
export const userName = userInfo().username;
export const userDir = path.join(prefix, 'drive_c', 'users', userName);
export const local = path.join(userDir, 'AppData', 'Local');
export const roaming = path.join(userDir, 'AppData', 'Roaming');
export const temp = path.join(userDir, 'Temp');
// The same folders as the programs name them.
export const winLocal = `C:\\users\\${userName}\\AppData\\Local`;
export const winTemp = `C:\\users\\${userName}\\Temp`;

const closedProxy = 'http://127.0.0.1:9';
export const baseEnv = {
  ...process.env,
  https_proxy: closedProxy,
  HTTPS_PROXY: closedProxy,
  http_proxy: closedProxy,
  ALL_PROXY: closedProxy,
  NO_PROXY: '127.0.0.1,localhost,::1',
  KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
  KELVANE_HOST_PORT: '0',
  WINEPREFIX: prefix,
};
delete baseEnv.KELVANE_SETUP_DRY;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
export const decode = (b64) => Buffer.from(b64 ?? '', 'base64');
export const contentType = (headers) => /^Content-Type: *([^\r\n]*)/im.exec(headers ?? '')?.[1];

export async function waitUntil(what, probe, limit = WAIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// `exe` under Wine through scripts/wine-run, its output kept in out and err.
export function startWine(wineRun, exe, args = [], { env = {}, cwd, stdout = true } = {}) {
  const p = spawn(wineRun, [exe, ...args], {
    env: { ...baseEnv, ...env },
    cwd,
    stdio: ['ignore', stdout ? 'pipe' : 'ignore', 'pipe'],
  });
  p.started = Date.now();
  p.out = '';
  p.err = '';
  p.stdout?.setEncoding('utf8').on('data', (c) => (p.out += c));
  p.stderr.setEncoding('utf8').on('data', (c) => (p.err += c));
  p.ended = new Promise((r) => p.once('exit', (code, signal) => r(code ?? signal)));
  return p;
}

// The exit code of `p`, which must end within `limit`.
export async function ended(p, what, limit = WAIT_MS) {
  const code = await Promise.race([p.ended, sleep(limit).then(() => 'running')]);
  if (code === 'running') throw new Error(`${what} did not end:\n${p.out}${p.err}`);
  return code;
}

export async function runWine(wineRun, exe, args, what, options) {
  const p = startWine(wineRun, exe, args, options);
  const code = await ended(p, what);
  return { code, out: p.out, err: p.err };
}

// The text of the message box titled `title`, once box_probe.exe has pressed its OK button.
export async function closeBox(wineRun, boxProbe, title) {
  const r = await runWine(wineRun, boxProbe, [title, String(WAIT_MS)], 'the box probe');
  if (r.code !== 0) throw new Error(`no message box titled ${title}`);
  return r.out;
}
export const RUNTIME_HINTS = ['Microsoft Edge WebView2 Runtime', 'https://developer.microsoft.com/microsoft-edge/webview2/'];

// Steps report one line each; `keepGoing` runs the next step after a failure.
export function stepper({ keepGoing = false } = {}) {
  const results = [];
  const step = async (name, fn) => {
    const t0 = Date.now();
    try {
      await fn();
      results.push(true);
      console.log(`ok    ${name} (${Date.now() - t0} ms)`);
    } catch (err) {
      results.push(false);
      console.log(`FAIL  ${name}: ${err.message}`);
      if (!keepGoing) throw err;
    }
  };
  const passed = () => results.filter(Boolean).length;
  return { step, results, passed };
}

// ---- The fake loader's connection ---------------------------------------------------------
// Every process that loads the fake connects to `address` (KELVANE_FAKE_WEBVIEW2) and reports
// what the host did, one JSON text per line; `send` tells it what the browser does.
export async function fakeServer() {
  const fakes = [];
  const waiters = [];
  const server = net.createServer((socket) => {
    const fake = { events: [], waiters: [], socket, buf: '' };
    fake.send = (cmd) => socket.write(JSON.stringify(cmd) + '\n');
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      fake.buf += chunk;
      for (let nl; (nl = fake.buf.indexOf('\n')) >= 0; ) {
        const ev = JSON.parse(fake.buf.slice(0, nl));
        fake.buf = fake.buf.slice(nl + 1);
        ev.at = Date.now();
        fake.events.push(ev);
      }
      for (const w of fake.waiters.splice(0)) w();
    });
    socket.on('close', () => {
      fake.closed = true;
      for (const w of fake.waiters.splice(0)) w();
    });
    socket.on('error', () => {});
    fakes.push(fake);
    for (const w of waiters.splice(0)) w();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    fakes,
    address: `127.0.0.1:${server.address().port}`,
    // The first fake not yet taken that has said hello (and, with `pred`, whose hello holds
    // for it), while `p` runs (with `p` null: however long the process that loads it takes).
    async fakeOf(p, what, pred = () => true, limit = WAIT_MS) {
      const end = Date.now() + limit;
      for (;;) {
        const f = fakes.find((x) => !x.taken && x.events.some((e) => e.ev === 'hello' && pred(e)));
        if (f) {
          f.taken = true;
          return f;
        }
        if (p && p.exitCode !== null)
          throw new Error(`${what} ended with ${p.exitCode} before loading the loader:\n${p.err}`);
        if (Date.now() > end) throw new Error(`${what} never loaded the loader`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 250);
        });
      }
    },
    close() {
      // KELVANE_FAKE_LOG=<file>: every event the fakes reported, for looking into a failure.
      if (process.env.KELVANE_FAKE_LOG)
        writeFileSync(process.env.KELVANE_FAKE_LOG, fakes.map((f) => f.events.map((e) => JSON.stringify(e)).join('\n')).join('\n\n'));
      server.close();
      for (const f of fakes) f.socket.destroy();
    },
  };
}

// The first event from index `from` on that `pred` holds.
export async function next(fake, pred, what, from = 0, limit = WAIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const i = fake.events.findIndex((e, k) => k >= from && pred(e));
    if (i >= 0) return fake.events[i];
    if (fake.closed) throw new Error(`the program ended while waiting for ${what}`);
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => {
      fake.waiters.push(r);
      setTimeout(r, 250);
    });
  }
}

// A page's side of the bridge through `fake`: its messages, its requests and their replies,
// its file requests and what the host posted to it.
let nextId = 100;
export function pages(fake) {
  const message = (label, frame) => fake.send({ cmd: 'message', label, text: JSON.stringify(frame) });
  return {
    message,
    // The reply frame ({id, ok} or {id, err} or {id, bytes}) to a request of the page at `label`.
    async ask(label, cmd, args = {}, limit = WAIT_MS) {
      const id = ++nextId;
      const from = fake.events.length;
      message(label, { id, cmd, args });
      const post = await next(
        fake,
        (e) => e.ev === 'post' && e.label === label && JSON.parse(e.json).id === id,
        `the ${cmd} reply to ${label}`,
        from,
        limit,
      );
      return JSON.parse(post.json);
    },
    async fetch(label, uri) {
      const id = ++nextId;
      const from = fake.events.length;
      fake.send({ cmd: 'request', label, uri, id });
      return next(fake, (e) => e.ev === 'response' && e.id === id, `the answer to ${uri}`, from);
    },
    // What the fake knows of the window behind the view at `label`.
    async window(label) {
      const id = ++nextId;
      const from = fake.events.length;
      fake.send({ cmd: 'window', label, id });
      return next(fake, (e) => e.ev === 'window' && e.id === id, `the window of ${label}`, from);
    },
    posted(label, event, from = 0) {
      return fake.events.filter(
        (e, k) => k >= from && e.ev === 'post' && e.label === label && JSON.parse(e.json).event === event,
      );
    },
  };
}
