// The floor of the start-up figure, shared by browser-floor.mjs and startup.mjs: what the
// browser alone takes to bring up the program's own virtual screen and view documents. A
// first start of the program (untimed) records what its screen loads: every response of the
// screen and its views (body, as the browser decoded it, and headers) and each view's first
// bridge reply. A plain Node server then serves those same bytes, compressed as the program
// sent them, from a table made once; it answers each view's first request with the reply
// recorded for it and the screen's connection with the state the page came with. Same browser
// options, same screen page (so the same frames at the same sizes), fresh context per start,
// and the in-page timing of the start-up e2e test.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, watch, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchE2EChromium, offlineEnv, repo } from './common.mjs';

const require = createRequire(path.join(repo, 'ui/package.json'));
export const { chromium } = require('playwright-core');
export const LABELS = ['bar-0', 'bar-1', 'desktop-0', 'desktop-1', 'popup'];

export const MONITORS = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 1280, height: 1024, scale: 1, taskbar: 'none' },
];

/** The program a start-up run measures unless told: the release build's. */
export function defaultProgram() {
  return process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt');
}

/** Spawns `program` on a stand-in desktop of its own (two monitors); resolves with {proc, root, url} once its screen's address is out. */
export async function spawnProgram(given) {
  // The program runs in its own folder: a relative name is the caller's.
  const program = path.resolve(given);
  if (!existsSync(program))
    throw new Error(`not built: ${program} (cmake --preset release && cmake --build build/release --target corvalt)`);
  const root = mkdtempSync(path.join(tmpdir(), 'kvb-'));
  const sim = path.join(root, 'sim');
  mkdirSync(sim, { recursive: true });
  mkdirSync(path.join(root, 'appdata', 'Kelvane'), { recursive: true });
  writeFileSync(path.join(sim, 'monitors.json'), JSON.stringify({ monitors: MONITORS }));
  const urlFile = path.join(sim, 'screen-url');
  let wake = () => {};
  const watcher = watch(sim, () => wake());
  const proc = spawn(program, [], {
    cwd: root,
    env: {
      ...process.env,
      ...offlineEnv(),
      KELVANE_SIM_ROOT: sim,
      APPDATA: path.join(root, 'appdata'),
      KELVANE_HOST_PORT: '0',
    },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  try {
    const deadline = Date.now() + 30_000;
    for (;;) {
      if (proc.exitCode !== null) throw new Error(`the program ended early with ${proc.exitCode}`);
      const text = existsSync(urlFile) ? readFileSync(urlFile, 'utf8').trim() : '';
      if (text) return { proc, root, url: text };
      if (Date.now() > deadline) throw new Error('timed out waiting for the screen address');
      await new Promise((resolve) => {
        const poll = setTimeout(resolve, 50);
        wake = () => {
          clearTimeout(poll);
          resolve();
        };
      });
    }
  } catch (e) {
    await stopProgram({ proc, root });
    throw e;
  } finally {
    watcher.close();
  }
}

export async function stopProgram({ proc, root }) {
  if (proc.exitCode === null && proc.signalCode === null) {
    const ended = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    const late = setTimeout(() => proc.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(late);
  }
  rmSync(root, { recursive: true, force: true });
}

/** The e2e tests' browser. */
export const launchBrowser = launchE2EChromium;

/**
 * A fresh context whose pages note, in epoch milliseconds, their first bridge reply (as the
 * start-up e2e test does) and when the page set its ready flag; with `marks`, each also as a
 * performance mark, so a trace shows them.
 */
export async function timedContext(browser, { marks = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
  await context.addInitScript((marks) => {
    const Native = window.WebSocket;
    const now = () => performance.timeOrigin + performance.now();
    const times = (window.__startup = {});
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        if (!String(url).includes('/bridge')) return;
        this.addEventListener('message', (ev) => {
          const reply = typeof ev.data !== 'string' || /^\s*\{\s*"id"/.test(ev.data);
          if (reply && times.firstReply === undefined) {
            times.firstReply = now();
            if (marks) performance.mark(`cv-reply:${window.name}`);
          }
        });
      }
    };
    let ready;
    Object.defineProperty(window, '__cvReady', {
      configurable: true,
      get: () => ready,
      set: (v) => {
        ready = v;
        if (v && times.ready === undefined) {
          times.ready = now();
          if (marks) performance.mark(`cv-ready:${window.name}`);
        }
      },
    });
  }, marks);
  return context;
}

/**
 * Waits for every view's frame of `tab` to have its first reply (and its ready flag when
 * `ready`); returns, in ms, the latest first reply and the latest ready flag counted from
 * `t0` (epoch ms), and the largest gap from a view's first reply to its ready flag. The
 * frames are of the screen's origin, so one poll in the screen's page reads them all: no
 * script is put into the views' pages while they start.
 */
export async function viewTimes(tab, t0, { ready = false, labels = LABELS } = {}) {
  const times = await tab.evaluate(
    ({ labels, ready }) =>
      new Promise((resolve, reject) => {
        const limit = Date.now() + 30_000;
        const poll = () => {
          const seen = labels.map((l) => {
            try {
              return window.frames[l]?.__startup;
            } catch {
              return undefined;
            }
          });
          if (seen.every((t) => t?.firstReply !== undefined && (!ready || t.ready !== undefined)))
            resolve(seen.map((t) => ({ ...t })));
          else if (Date.now() > limit) reject(new Error('the views did not start'));
          else setTimeout(poll, 5);
        };
        poll();
      }),
    { labels, ready },
  );
  let reply = 0;
  let last = 0;
  let gap = 0;
  for (const t of times) {
    reply = Math.max(reply, t.firstReply - t0);
    if (ready) {
      last = Math.max(last, t.ready - t0);
      gap = Math.max(gap, t.ready - t.firstReply);
    }
  }
  return { reply, ready: last, gap };
}

/** One timed start of `program`: the screen's tab is open before the spawn, as a desktop's web view runtime is. */
export async function programOnce(browser, program) {
  const context = await timedContext(browser);
  const tab = await context.newPage();
  const t0 = Date.now();
  const copy = await spawnProgram(program);
  try {
    await tab.goto(copy.url);
    return await viewTimes(tab, t0, { ready: true });
  } finally {
    await context.close();
    await stopProgram(copy);
  }
}

// Headers that belong to one connection or one body encoding, not to the document.
const HOP = new Set(['connection', 'keep-alive', 'content-length', 'transfer-encoding', 'date']);

/**
 * Starts `program` once and records what its virtual screen loads until every view is ready
 * and nothing more has come for `quietMs`: each response by its path and query (status,
 * headers, decoded body), each view's first bridge reply by its token, the screen's address
 * and its labels.
 */
export async function recordStart(browser, program, { quietMs = 1000 } = {}) {
  const context = await timedContext(browser);
  const tab = await context.newPage();
  const files = new Map();
  const replies = new Map();
  const pending = [];
  let lastResponse = Date.now();
  let origin = '';
  tab.on('response', (res) => {
    lastResponse = Date.now();
    const u = new URL(res.url());
    if (u.origin !== origin) return; // blob: and data: addresses are the page's own
    const key = u.pathname + u.search;
    if (files.has(key) || res.status() === 101) return;
    files.set(key, null);
    pending.push(
      (async () => {
        const headers = await res.allHeaders();
        const body = res.status() === 304 ? Buffer.alloc(0) : await res.body();
        files.set(key, { status: res.status(), headers, body });
      })().catch(() => files.delete(key)), // one that came as the page closed is not served
    );
  });
  tab.on('websocket', (ws) => {
    const u = new URL(ws.url());
    if (u.pathname !== '/bridge') return;
    const token = u.searchParams.get('view');
    ws.on('framereceived', ({ payload }) => {
      if (!replies.has(token) && typeof payload === 'string' && /^\s*\{\s*"id"/.test(payload))
        replies.set(token, payload);
    });
  });
  const copy = await spawnProgram(program);
  origin = new URL(copy.url).origin;
  try {
    await tab.goto(copy.url);
    const labels = await tab.evaluate(() => {
      const text = document.querySelector('meta[name="kelvane-screen-state"]')?.getAttribute('content') ?? '{}';
      return (JSON.parse(text).state?.views ?? []).map((v) => v.label);
    });
    await viewTimes(tab, Date.now(), { ready: true, labels });
    // The views go on loading their own code after their ready flag.
    while (Date.now() - lastResponse < quietMs) await new Promise((r) => setTimeout(r, 100));
    await Promise.all(pending);
    const screen = new URL(copy.url);
    const state = files.get(screen.pathname + screen.search);
    if (!state) throw new Error('the screen page was not recorded');
    const meta = state.body.toString('utf8').match(/name="kelvane-screen-state" content="([^"]*)"/);
    if (!meta) throw new Error('no screen state in the screen page');
    const stateFrame = meta[1]
      .replaceAll('&quot;', '"')
      .replaceAll('&lt;', '<')
      .replaceAll('&gt;', '>')
      .replaceAll('&amp;', '&');
    return { files, replies, screenPath: screen.pathname + screen.search, labels, stateFrame };
  } finally {
    await context.close();
    await stopProgram(copy);
  }
}

function encode(body, coding) {
  if (coding === 'br') return zlib.brotliCompressSync(body);
  if (coding === 'gzip' || coding === 'x-gzip') return zlib.gzipSync(body);
  if (coding === 'deflate') return zlib.deflateSync(body);
  return body;
}

/** One unmasked text frame of a WebSocket server. */
function textFrame(text) {
  const payload = Buffer.from(text);
  const n = payload.length;
  let head;
  if (n < 126) head = Buffer.from([0x81, n]);
  else if (n < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 126;
    head.writeUInt16BE(n, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, payload]);
}

/**
 * Serves a recording (recordStart) from Node's http on loopback: every file as it was
 * recorded, compressed as the program sent it (done once, here); a view's bridge gets its
 * recorded first reply to its first frame and nothing else; the screen's connection gets
 * the state its page came with. Resolves with {origin, screenPath, labels, close()}.
 */
export async function startFloorServer(recording) {
  const table = new Map();
  for (const [key, file] of recording.files) {
    if (!file || file.status !== 200) continue;
    const headers = Object.fromEntries(Object.entries(file.headers).filter(([k]) => !HOP.has(k)));
    const body = encode(file.body, headers['content-encoding']);
    headers['content-length'] = String(body.length);
    table.set(key, { headers, body });
  }
  const server = http.createServer((req, res) => {
    const file = table.get(req.url);
    if (!file) {
      res.writeHead(404, { 'content-length': '0' });
      res.end();
      return;
    }
    const etag = file.headers.etag;
    if (etag && req.headers['if-none-match'] === etag) {
      res.writeHead(304, { etag, 'cache-control': file.headers['cache-control'] ?? '' });
      res.end();
      return;
    }
    res.writeHead(200, file.headers);
    res.end(req.method === 'HEAD' ? undefined : file.body);
  });
  const stateFrame = textFrame(recording.stateFrame);
  const replyFrames = new Map([...recording.replies].map(([token, text]) => [token, textFrame(text)]));
  server.on('upgrade', (req, socket) => {
    socket.on('error', () => {});
    socket.setNoDelay(true);
    const u = new URL(req.url, 'http://floor');
    const reply = u.pathname === '/bridge' ? replyFrames.get(u.searchParams.get('view')) : undefined;
    if (u.pathname !== '/screen/ws' && !reply) {
      socket.end('HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n');
      return;
    }
    const accept = crypto
      .createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    if (u.pathname === '/screen/ws') socket.write(stateFrame);
    else socket.once('data', () => socket.write(reply));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    screenPath: recording.screenPath,
    labels: recording.labels,
    files: table.size,
    close: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

/** One start of the floor: the screen's navigation to every view's first reply and ready flag (ms). */
export async function floorOnce(browser, floor) {
  const context = await timedContext(browser);
  try {
    const tab = await context.newPage();
    const t0 = Date.now();
    await tab.goto(floor.origin + floor.screenPath);
    return await viewTimes(tab, t0, { ready: true, labels: floor.labels });
  } finally {
    await context.close();
  }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** "median (min-max)" of a list of ms. */
export function spread(values) {
  const f = (n) => n.toFixed(0);
  return `${f(median(values))} ms (${f(Math.min(...values))}-${f(Math.max(...values))})`;
}
