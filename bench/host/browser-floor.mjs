// What the browser alone takes to bring up a screen of five views, as a reference for the
// start-up e2e figure (every view ready after the spawn): a bare Node server, a screen page
// whose script makes five frames, each frame opening a WebSocket from an inline script and
// getting one reply. Same browser options, fresh context per start, in-page timing and
// WebSocket wrapper as tests/e2e/program-startup.e2e.test.ts; counted from the screen's
// navigation, so no program start is in it.
//   node bench/host/browser-floor.mjs [starts]
import crypto from 'node:crypto';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { repo } from './common.mjs';

const starts = Number(process.argv[2] ?? 5);
const require = createRequire(path.join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');
const LABELS = ['bar-0', 'bar-1', 'desktop-0', 'desktop-1', 'popup'];

const view =
  '<!doctype html><html><head><meta charset="utf-8"><script>(function () { var s = new WebSocket("ws://" + location.host + "/bridge");' +
  ' s.onopen = function () { s.send(\'{"id":1,"cmd":"hub_get","args":{"topic":"settings"}}\'); }; })();</script></head><body></body></html>';
const screen =
  '<!doctype html><html><head><meta charset="utf-8"></head><body><script>' +
  `for (const l of ${JSON.stringify(LABELS)}) { const f = document.createElement('iframe'); f.name = l; f.src = '/view?' + l; document.body.appendChild(f); }` +
  '</script></body></html>';

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(req.url.startsWith('/view') ? view : screen);
});
// The least of a WebSocket server: the handshake, then one small text frame for the first request.
server.on('upgrade', (req, socket) => {
  const accept = crypto.createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  socket.once('data', () => {
    const reply = Buffer.from('{"id":1,"ok":true,"result":{}}');
    socket.write(Buffer.concat([Buffer.from([0x81, reply.length]), reply]));
  });
  socket.on('error', () => {});
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// The e2e tests' browser options (tests/e2e/program-support.ts).
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
    '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup',
  ],
});
const slowest = [];
try {
  for (let i = 0; i < starts; i++) {
    const context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
    await context.addInitScript(() => {
      const Native = window.WebSocket;
      const now = () => performance.timeOrigin + performance.now();
      window.__startup = {};
      window.WebSocket = class extends Native {
        constructor(url, protocols) {
          super(url, protocols);
          this.addEventListener('message', () => (window.__startup.firstReply ??= now()));
        }
      };
    });
    const tab = await context.newPage();
    const t0 = Date.now();
    await tab.goto(`${origin}/screen`);
    let worst = 0;
    for (const label of LABELS) {
      let frame;
      while (!(frame = tab.frame({ name: label }))) await new Promise((r) => setTimeout(r, 10));
      await frame.waitForFunction(() => window.__startup?.firstReply !== undefined);
      worst = Math.max(worst, (await frame.evaluate(() => window.__startup.firstReply)) - t0);
    }
    slowest.push(Math.round(worst));
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}
const sorted = [...slowest].sort((a, b) => a - b);
console.log(
  `[bench] browser alone, five bare views: every first reply ${sorted[Math.floor(sorted.length / 2)]} ms after the screen's ` +
    `navigation, median over ${starts} starts (${slowest.join(', ')})`,
);
