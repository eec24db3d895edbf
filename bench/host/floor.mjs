// The bare-browser floor of the start-up figure, shared by browser-floor.mjs and startup.mjs:
// a Node server whose screen page makes five frames from an inline script, each frame opening
// a WebSocket from an inline script and getting one reply; the browser options of the e2e
// tests; and the in-page timing the start-up e2e test takes.
import crypto from 'node:crypto';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { repo } from './common.mjs';

const require = createRequire(path.join(repo, 'ui/package.json'));
export const { chromium } = require('playwright-core');
export const LABELS = ['bar-0', 'bar-1', 'desktop-0', 'desktop-1', 'popup'];

const view =
  '<!doctype html><html><head><meta charset="utf-8"><script>(function () { var s = new WebSocket("ws://" + location.host + "/bridge");' +
  ' s.onopen = function () { s.send(\'{"id":1,"cmd":"hub_get","args":{"topic":"settings"}}\'); }; })();</script></head><body></body></html>';
const screen =
  '<!doctype html><html><head><meta charset="utf-8"></head><body><script>' +
  `for (const l of ${JSON.stringify(LABELS)}) { const f = document.createElement('iframe'); f.name = l; f.src = '/view?' + l; document.body.appendChild(f); }` +
  '</script></body></html>';

/** Starts the floor's server; resolves with {origin, close()}. */
export async function startFloorServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(req.url.startsWith('/view') ? view : screen);
  });
  // The least of a WebSocket server: the handshake, then one small text frame for the first request.
  server.on('upgrade', (req, socket) => {
    const accept = crypto
      .createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.once('data', () => {
      const reply = Buffer.from('{"id":1,"ok":true,"result":{}}');
      socket.write(Buffer.concat([Buffer.from([0x81, reply.length]), reply]));
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

/** The e2e tests' browser (tests/e2e/program-support.ts). */
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows',
      '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup',
    ],
  });
}

/**
 * A fresh context whose pages note, in epoch milliseconds, their first bridge reply (as the
 * start-up e2e test does) and when the page set its ready flag.
 */
export async function timedContext(browser) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    const now = () => performance.timeOrigin + performance.now();
    const times = (window.__startup = {});
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        if (!String(url).includes('/bridge')) return;
        this.addEventListener('message', (ev) => {
          const reply = typeof ev.data !== 'string' || /^\s*\{\s*"id"/.test(ev.data);
          if (reply) times.firstReply ??= now();
        });
      }
    };
    let ready;
    Object.defineProperty(window, '__cvReady', {
      configurable: true,
      get: () => ready,
      set: (v) => {
        ready = v;
        if (v) times.ready ??= now();
      },
    });
  });
  return context;
}

/**
 * Waits for every view's frame of `tab` to have its first reply (and its ready flag when
 * `ready`); returns the latest first reply and the largest gap from a view's first reply to
 * its ready flag, both in ms, the reply counted from `t0` (epoch ms). The frames are of the
 * screen's origin, so one poll in the screen's page reads them all: no script is put into the
 * views' pages while they start.
 */
export async function viewTimes(tab, t0, { ready = false } = {}) {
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
    { labels: LABELS, ready },
  );
  let reply = 0;
  let gap = 0;
  for (const t of times) {
    reply = Math.max(reply, t.firstReply - t0);
    if (ready) gap = Math.max(gap, t.ready - t.firstReply);
  }
  return { reply, gap };
}

/** One start of the floor: the screen's navigation to every view's first reply (ms). */
export async function floorOnce(browser, origin) {
  const context = await timedContext(browser);
  try {
    const tab = await context.newPage();
    const t0 = Date.now();
    await tab.goto(`${origin}/screen`);
    return (await viewTimes(tab, t0)).reply;
  } finally {
    await context.close();
  }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
