// Smoke test of the Windows program under Wine (run by ctest in the mingw build, inside the
// X display and Wine prefix scripts/wine-ctest sets up):
//   1. Kelvane.exe writes the loader it carries into its views' user-data folder, finds no
//      web view runtime (Wine has none), says so in one [webview] line and in a message box
//      (which the test reads and closes), and keeps the browser host: on an ephemeral port,
//      with the host's address in %LOCALAPPDATA%\Kelvane\screen-url;
//   2. none of its windows is shown: no bar, no desktop window over the screen;
//   3. a view answers settings_get over the bridge, from this Node client;
//   4. a popup opens from the bar and hides again over the bridge, its window never shown;
//   5. the launcher runs a code.cmd found on PATH in a folder named with cmd.exe's special
//      characters, through Wine's cmd.exe;
//   6. with a null sound device, the volume and mixer answer from Wine's Core Audio and the
//      media thread, lacking the session manager, ends with one "[media]" line;
//   7. a second copy started with --quit makes the first end, and both end with code 0.
// Usage: node smoke.mjs <Kelvane.exe> <wine-run> <box_probe.exe>
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes, createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';

const [exe, wineRun, boxProbe] = process.argv.slice(2).map((p) => path.resolve(p));
const WAIT_MS = 60_000; // Wine on a loaded 2-core machine starts slowly

// Wine sets APPDATA and LOCALAPPDATA itself, from the prefix's profile folders, so the
// program's folders are those of the prefix; they are emptied first.
const prefix = process.env.WINEPREFIX ?? process.env.KELVANE_WINE_PREFIX;
if (!prefix) throw new Error('WINEPREFIX is not set (run this under scripts/wine-ctest)');
const profile = path.join(prefix, 'drive_c', 'users', userInfo().username, 'AppData');
const own = [path.join(profile, 'Local', 'Kelvane'), path.join(profile, 'Roaming', 'Kelvane'), path.join(profile, 'Local', 'app.kelvane')];
for (const dir of own) rmSync(dir, { recursive: true, force: true });
const root = mkdtempSync(path.join(tmpdir(), 'kvw-'));
// Wine's sound driver opens ALSA's default device; a null one gives one render endpoint.
writeFileSync(path.join(root, '.asoundrc'), 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n');
// Nothing leaves the machine: every proxy is a closed loopback port, loopback is reached directly.
const closedProxy = 'http://127.0.0.1:9';
// A code.cmd on PATH in a folder whose name holds every character cmd.exe gives a meaning
// to; running it leaves a mark.
const codeDir = path.join(prefix, 'drive_c', 'kvtest', 'a&b (1) %PATH% !x!');
const codeRan = path.join(prefix, 'drive_c', 'kvtest', 'ran.txt');
rmSync(path.join(prefix, 'drive_c', 'kvtest'), { recursive: true, force: true });
mkdirSync(codeDir, { recursive: true });
writeFileSync(path.join(codeDir, 'code.cmd'), '@echo ran>C:\\kvtest\\ran.txt\r\n');
const env = {
  ...process.env,
  https_proxy: closedProxy,
  HTTPS_PROXY: closedProxy,
  http_proxy: closedProxy,
  ALL_PROXY: closedProxy,
  all_proxy: closedProxy,
  NO_PROXY: '127.0.0.1,localhost,::1',
  no_proxy: '127.0.0.1,localhost,::1',
  KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
  WINEPREFIX: prefix,
  KELVANE_HOST_PORT: '0',
  HOME: root,
  // Wine puts WINEPATH's folders before its own on the program's PATH.
  WINEPATH: 'C:\\kvtest\\a&b (1) %PATH% !x!',
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitUntil(what, probe, limit = WAIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function start(args) {
  const p = spawn(wineRun, [exe, ...args], { env, cwd: root, stdio: ['ignore', 'ignore', 'pipe'] });
  p.stderrText = '';
  p.stderr.setEncoding('utf8');
  p.stderr.on('data', (c) => (p.stderrText += c));
  p.ended = new Promise((r) => p.once('exit', (code, signal) => r({ code, signal })));
  return p;
}

// ---- A small WebSocket client: the host wants the Origin of its own pages, which Node's
// built-in client does not let us set. ----
function wsConnect(port, target) {
  return new Promise((resolve, reject) => {
    const key = randomBytes(16).toString('base64');
    const req = http.request({
      host: '127.0.0.1', port, path: target,
      headers: {
        Host: `127.0.0.1:${port}`, Origin: `http://127.0.0.1:${port}`, Connection: 'Upgrade',
        Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': key,
      },
    });
    req.on('response', (res) => reject(new Error(`${target}: HTTP ${res.statusCode} instead of an upgrade`)));
    req.on('error', reject);
    req.on('upgrade', (res, socket, head) => {
      const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      if (res.headers['sec-websocket-accept'] !== accept) return reject(new Error('bad Sec-WebSocket-Accept'));
      const ws = { messages: [], waiters: [], closed: false };
      let buf = head;
      const deliver = (m) => {
        ws.messages.push(m);
        for (const w of ws.waiters.splice(0)) w();
      };
      socket.on('data', (chunk) => {
        buf = Buffer.concat([buf, chunk]);
        for (;;) {
          if (buf.length < 2) return;
          const op = buf[0] & 0x0f;
          let len = buf[1] & 0x7f, at = 2;
          if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); at = 4; }
          else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); at = 10; }
          if (buf.length < at + len) return;
          const payload = buf.subarray(at, at + len);
          buf = buf.subarray(at + len);
          if (op === 1) deliver(payload.toString('utf8'));
          else if (op === 9) send(10, payload);
          else if (op === 8) { ws.closed = true; socket.end(); deliver(null); }
        }
      });
      socket.on('close', () => { ws.closed = true; deliver(null); });
      const send = (op, data) => {
        const body = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
        const mask = randomBytes(4);
        const len = body.length;
        const headLen = len < 126 ? 2 : len < 65536 ? 4 : 10;
        const frame = Buffer.alloc(headLen + 4 + len);
        frame[0] = 0x80 | op;
        if (len < 126) frame[1] = 0x80 | len;
        else if (len < 65536) { frame[1] = 0x80 | 126; frame.writeUInt16BE(len, 2); }
        else { frame[1] = 0x80 | 127; frame.writeBigUInt64BE(BigInt(len), 2); }
        mask.copy(frame, headLen);
        for (let i = 0; i < len; i++) frame[headLen + 4 + i] = body[i] ^ mask[i % 4];
        socket.write(frame);
      };
      ws.sendText = (text) => send(1, text);
      ws.close = () => { send(8, Buffer.from([0x03, 0xe8])); socket.end(); };
      ws.next = async (pred, what) => {
        const end = Date.now() + WAIT_MS;
        for (;;) {
          const i = ws.messages.findIndex((m) => m !== null && pred(JSON.parse(m)));
          if (i >= 0) return JSON.parse(ws.messages.splice(i, 1)[0]);
          if (ws.closed) throw new Error(`connection closed while waiting for ${what}`);
          if (Date.now() > end)
            throw new Error(`timed out waiting for ${what} (last of ${ws.messages.length}: ${String(ws.messages.at(-1)).slice(0, 300)})`);
          await new Promise((r) => { ws.waiters.push(r); setTimeout(r, 200); });
        }
      };
      resolve(ws);
    });
    req.end();
  });
}

function httpGet(port, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

// The X windows Wine made for the program's top-level windows, with their geometry.
function programWindows() {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const list = [];
  for (const line of out.split('\n')) {
    if (!/"kelvane\.exe"/i.test(line)) continue;
    const g = line.match(/\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s/);
    const id = line.trim().split(/\s/)[0];
    if (g) list.push({ line: line.trim(), id, w: +g[1], h: +g[2], x: +g[3], y: +g[4] });
  }
  return list;
}

// Whether an X window is mapped and viewable.
function viewable(id) {
  try {
    return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }));
  } catch {
    return false; // the window is gone
  }
}

const results = [];
async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok    ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    results.push({ name, ok: false });
    console.log(`FAIL  ${name}: ${err.message}`);
    throw err;
  }
}

let first = null;
let failed = false;
try {
  let port = 0;
  let views = [];
  await step('starts with the browser host on an ephemeral port', async () => {
    first = start([]);
    const file = path.join(own[0], 'screen-url');
    const url = await waitUntil('the host address', async () => {
      if (first.exitCode !== null) throw new Error(`Kelvane.exe ended early with ${first.exitCode}:\n${first.stderrText}`);
      return existsSync(file) && readFileSync(file, 'utf8').trim();
    });
    const u = new URL(url);
    port = Number(u.port);
    if (u.hostname !== '127.0.0.1' || !port || port === 47821) throw new Error(`unexpected address ${u.origin}`);
    const screen = await wsConnect(port, `/screen/ws?key=${encodeURIComponent(u.searchParams.get('key'))}`);
    const msg = await screen.next((m) => m.state && Array.isArray(m.state.views) && m.state.views.length > 0, 'the views');
    views = msg.state.views;
    screen.close();
  });

  await step('says in one [webview] line that it keeps the browser host', async () => {
    // No loader beside the program: the one it carries went into its views' folder.
    if (existsSync(path.join(path.dirname(exe), 'WebView2Loader.dll'))) throw new Error('a WebView2Loader.dll is beside the program');
    if (!existsSync(path.join(own[2], 'WebView2Loader.dll'))) throw new Error('the carried loader is not in %LOCALAPPDATA%\\app.kelvane');
    const lines = await waitUntil('the [webview] line', () => {
      const l = first.stderrText.split(/\r?\n/).filter((x) => x.startsWith('[webview]'));
      return l.length > 0 && l;
    });
    if (lines.length !== 1) throw new Error(`more than one [webview] line:\n${lines.join('\n')}`);
    if (!/no WebView2 runtime/.test(lines[0]) || !/browser host/.test(lines[0])) throw new Error(`unexpected line: ${lines[0]}`);
    console.log(`      ${lines[0]}`);
  });

  await step('tells the user in a message box that the runtime is missing, and goes on', async () => {
    const probe = spawn(wineRun, [boxProbe, 'Kelvane', String(WAIT_MS)], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    probe.stdout.setEncoding('utf8').on('data', (c) => (text += c));
    const code = await new Promise((r) => probe.once('exit', r));
    if (code !== 0) throw new Error('no message box titled Kelvane');
    for (const part of ['Microsoft Edge WebView2 Runtime', 'https://developer.microsoft.com/microsoft-edge/webview2/', 'области уведомлений'])
      if (!text.includes(part)) throw new Error(`the box does not say ${part}:\n${text}`);
    if (first.exitCode !== null) throw new Error(`Kelvane.exe ended with ${first.exitCode}`);
  });

  // Every window exists (the screen listed their views) but none paints over the desktop.
  const shown = () => programWindows().filter((w) => w.w > 1 && w.h > 1 && viewable(w.id));
  await step('shows none of its windows: no bar, no desktop window', async () => {
    const on = shown();
    if (on.length) throw new Error(`windows shown:\n${on.map((w) => w.line).join('\n')}`);
  });

  // A bridge connection as the view of `label` (any view with a page when none is named).
  const connectView = async (label) => {
    const view = views.find((v) => typeof v.url === 'string' && v.url.startsWith('/') && (!label || v.label === label));
    if (!view) throw new Error(`no view ${label ?? 'with a page'}: ${JSON.stringify(views)}`);
    const page = await httpGet(port, view.url);
    if (page.status !== 200) throw new Error(`${view.url}: HTTP ${page.status}`);
    const m = page.body.match(/<meta name="kelvane-bridge" content="([^"]*)"/);
    if (!m) throw new Error('the view page has no bridge meta element');
    const meta = JSON.parse(m[1].replaceAll('&quot;', '"').replaceAll('&amp;', '&'));
    const bridge = await wsConnect(port, `/bridge?view=${meta.token}&page=${meta.page}`);
    bridge.sendText('{"loaded":true}');
    let id = 1000;
    bridge.ask = async (cmd, args = {}) => {
      const n = ++id;
      bridge.sendText(JSON.stringify({ id: n, cmd, args }));
      return bridge.next((r) => r.id === n, `the ${cmd} reply`);
    };
    return bridge;
  };

  await step('a view answers settings_get over the bridge', async () => {
    const bridge = await connectView();
    bridge.sendText(JSON.stringify({ id: 1, cmd: 'settings_get', args: {} }));
    const reply = await bridge.next((r) => r.id === 1, 'the settings_get reply');
    if (!reply.ok || typeof reply.ok !== 'object') throw new Error(`settings_get: ${JSON.stringify(reply)}`);
    bridge.close();
  });

  await step('a popup opens from the bar and hides again through the bridge', async () => {
    const bar = await connectView('bar-0');
    const popup = await connectView('popup');
    const open = await bar.ask('popup_open', { kind: 'calendar', anchor: [900, 0, 120, 30] });
    if (!('ok' in open)) throw new Error(`popup_open: ${JSON.stringify(open)}`);
    const show = await popup.next((m) => m.event === 'popup:show', 'popup:show');
    if (show.payload?.kind !== 'calendar') throw new Error(`popup:show: ${JSON.stringify(show)}`);
    const ready = await popup.ask('popup_ready', { kind: 'calendar', size: [380, 300] });
    if (!('ok' in ready)) throw new Error(`popup_ready: ${JSON.stringify(ready)}`);
    // The popup is placed and "shown" as usual, but its window stays off the screen.
    const on = shown();
    if (on.length) throw new Error(`windows shown with the popup open:\n${on.map((w) => w.line).join('\n')}`);
    await bar.ask('popup_close');
    await popup.next((m) => m.event === 'popup:hidden', 'popup:hidden');
    bar.close();
    popup.close();
  });

  await step("the launcher runs code.cmd from a folder named a&b (1) %PATH% !x! in Wine's cmd.exe", async () => {
    const view = await connectView('bar-0');
    const apps = await view.ask('home_apps');
    if (!Array.isArray(apps.ok) || !apps.ok.some((a) => a.id === 'editor')) throw new Error(`home_apps: ${JSON.stringify(apps)}`);
    const run = await view.ask('home_run', { id: 'editor' });
    if (!('ok' in run)) throw new Error(`home_run: ${JSON.stringify(run)}`);
    await waitUntil('code.cmd to run', () => existsSync(codeRan));
    view.close();
  });

  await step("the volume and the mixer answer from Wine's Core Audio", async () => {
    // A page has one live connection: the views above took over that of settings_get.
    const bridge = await connectView();
    let id = 10;
    const ask = async (cmd, args = {}) => {
      const n = ++id;
      bridge.sendText(JSON.stringify({ id: n, cmd, args }));
      return bridge.next((r) => r.id === n, `the ${cmd} reply`);
    };
    // Wine's endpoint level is a stub that always reads 1.0.
    await waitUntil('the volume topic', async () => (await ask('hub_get', { topic: 'volume' })).ok?.level === 100);
    const control = await ask('media_control', { action: 'play_pause' });
    if (!('ok' in control) || control.ok !== null) throw new Error(`media_control: ${JSON.stringify(control)}`);
    const mixer = await ask('mixer_apps');
    if (JSON.stringify(mixer.ok) !== '[]') throw new Error(`mixer_apps: ${JSON.stringify(mixer)}`);
    const unknown = await ask('audio_set_default', { id: '{no such endpoint}' });
    if (typeof unknown.err !== 'string' || !unknown.err) throw new Error(`audio_set_default: ${JSON.stringify(unknown)}`);
    const lines = () =>
      first.stderrText.split('\n').filter((l) => l.startsWith('[media] ') && !l.startsWith('[media] players:'));
    await waitUntil('the "[media]" line', async () => lines().length > 0);
    if (lines().length !== 1) throw new Error(`media lines: ${JSON.stringify(lines())}`);
    bridge.close();
  });

  await step('a second copy with --quit ends the first; both end with 0', async () => {
    const second = start(['--quit']);
    const timeout = (p, what) =>
      Promise.race([p.ended, sleep(WAIT_MS).then(() => { throw new Error(`${what} did not end`); })]);
    const s = await timeout(second, 'the --quit copy');
    if (s.code !== 0) throw new Error(`the --quit copy ended with ${s.code}:\n${second.stderrText}`);
    const f = await timeout(first, 'the first copy');
    if (f.code !== 0) throw new Error(`the first copy ended with ${f.code}:\n${first.stderrText}`);
  });
} catch {
  failed = true;
} finally {
  if (first && first.exitCode === null) {
    first.kill('SIGKILL');
    if (first.stderrText) console.log(`stderr of Kelvane.exe:\n${first.stderrText}`);
  }
  rmSync(root, { recursive: true, force: true });
  for (const dir of own) rmSync(dir, { recursive: true, force: true });
  rmSync(path.join(prefix, 'drive_c', 'kvtest'), { recursive: true, force: true });
}
console.log(`${results.filter((r) => r.ok).length} of 9 steps passed`);
process.exit(failed ? 1 : 0);
