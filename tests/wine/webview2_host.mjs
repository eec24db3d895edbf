// The WebView2 host of the Windows program end to end under Wine, with our fake loader
// (tests/wine/webview2-fake) beside the real Kelvane.exe in a folder of its own. The fake
// reports over a loopback connection what the host did and acts as the browser when told:
// it requests the app's files, posts the page's messages, fails a renderer. Checked:
//   - one environment, with the user-data folder and the overlay windows' browser arguments;
//   - a controller per window label over its window's client area at the window's scale,
//     again after a DPI change, with a transparent background;
//   - index.html and its assets from the asset table with their content types, the entry
//     page for a path the table lacks, nothing for another origin;
//   - settings_get answered, an event only to the pages that listen for it, file_icon's PNG
//     as bytes;
//   - reload of every view but settings, the settings window opened and closed by label with
//     every COM object of its view released;
//   - a failed renderer reloaded with one log line;
//   - files dragged by another process onto a bar reach that page as its drag-and-drop events;
//   - the same fake with no runtime: one [webview] line, no environment.
// It prints the time from the program's start to its first page request.
// Usage: node webview2_host.mjs <Kelvane.exe> <fake WebView2Loader.dll> <drag-source.exe> <wine-run>
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  APP,
  contentType,
  decode,
  fakeServer,
  local,
  next,
  pages,
  prefix,
  roaming,
  same,
  sleep,
  startWine,
  stepper,
  waitUntil,
  WAIT_MS,
  winLocal,
} from './harness.mjs';

const [exe, fakeDll, dragSource, wineRun] = process.argv.slice(2).map((p) => path.resolve(p));

const OVERLAY_ARGS =
  '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion ' +
  '--disable-backgrounding-occluded-windows --disable-renderer-backgrounding';

const own = [path.join(local, 'Kelvane'), path.join(roaming, 'Kelvane')];
for (const dir of own) rmSync(dir, { recursive: true, force: true });

// The program and the fake loader in a folder of their own, inside the prefix's drive.
const work = path.join(prefix, 'drive_c', 'kvwv2');
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
copyFileSync(exe, path.join(work, 'Kelvane.exe'));
copyFileSync(fakeDll, path.join(work, 'WebView2Loader.dll'));
copyFileSync(dragSource, path.join(work, 'drag-source.exe'));
writeFileSync(path.join(work, 'dropped file.txt'), 'dropped\r\n');
const home = mkdtempSync(path.join(tmpdir(), 'kvwv2-'));

// ---- The fake's side of the connection ----------------------------------------------------
const server = await fakeServer();
const fakes = server.fakes; // one per process that loaded the fake

function start(args, extra = {}) {
  return startWine(wineRun, path.join(work, 'Kelvane.exe'), args, {
    env: { KELVANE_FAKE_WEBVIEW2: server.address, HOME: home, ...extra },
    cwd: work,
    stdout: false,
  });
}

const fakeOf = (p, what) => server.fakeOf(p, what);

async function quit(first) {
  const second = start(['--quit']);
  const within = (p, what) =>
    Promise.race([p.ended, sleep(WAIT_MS).then(() => Promise.reject(new Error(`${what} did not end`)))]);
  const s = await within(second, 'the --quit copy');
  if (s !== 0) throw new Error(`the --quit copy ended with ${s}:\n${second.err}`);
  const f = await within(first, 'the program');
  if (f !== 0) throw new Error(`the program ended with ${f}:\n${first.err}`);
  // The --quit copy may have loaded the fake too; neither connection is a later program's.
  for (const x of fakes) x.taken = true;
}

// The session's DPI, for the programs started after it.
async function setDpi(dpi) {
  for (const key of ['HKCU\\Control Panel\\Desktop', 'HKCC\\Software\\Fonts']) {
    const p = spawn(wineRun, ['reg', 'add', key, '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', String(dpi), '/f'], {
      env: { ...process.env, WINEPREFIX: prefix, HOME: home },
      stdio: 'ignore',
    });
    const code = await new Promise((r) => p.once('exit', r));
    if (code !== 0) throw new Error(`reg add ${key} LogPixels ${dpi}: ${code}`);
  }
}
let dpiChanged = false;

const { step, results } = stepper();

let program = null;
let failed = false;
const STEPS = 17;
try {
  let fake;
  const labels = new Map(); // view -> label
  const viewOf = (label) => [...labels].find(([, l]) => l === label)?.[0];
  const learnLabels = () => {
    // A label made again names its newest view.
    for (const e of fake.events)
      if (e.ev === 'script' && e.label) {
        for (const [v, l] of labels) if (l === e.label && v !== e.view) labels.delete(v);
        labels.set(e.view, e.label);
      }
  };
  const lastOf = (ev, label) => fake.events.filter((e) => e.ev === ev && e.view === viewOf(label)).at(-1);

  // ---- Requests of a page, as its transport sends them (pages()), and the fake's own queries ----
  let nextId = 10_000;
  let message, ask, fetch, posted;

  await step('one environment with the user-data folder and the overlay arguments', async () => {
    program = start([]);
    fake = await fakeOf(program, 'Kelvane.exe');
    ({ message, ask, fetch, posted } = pages(fake));
    const env = await next(fake, (e) => e.ev === 'environment', 'the environment');
    const folder = `${winLocal}\\app.kelvane`;
    if (env.userDataFolder.toLowerCase() !== folder.toLowerCase())
      throw new Error(`user-data folder ${env.userDataFolder}, not ${folder}`);
    if (env.arguments !== `${OVERLAY_ARGS} --process-per-site`) throw new Error(`browser arguments: ${env.arguments}`);
    const first = await next(fake, (e) => e.ev === 'response', 'the first page request');
    console.log(`      start to first page request: ${first.at - program.started} ms (fake loaded after ${
      fake.events[0].at - program.started} ms, environment asked after ${env.at - program.started} ms)`);
  });

  const overlays = ['bar-0', 'desktop-0', 'float-0', 'popup'];
  await step('a controller per window over its client area at its scale, transparent', async () => {
    await waitUntil('a view for every overlay window', () => {
      learnLabels();
      return ['bar-0', 'desktop-0', 'popup'].every((l) => viewOf(l) !== undefined);
    });
    for (const label of [...labels.values()]) {
      const view = viewOf(label);
      const bounds = await next(fake, (e) => e.ev === 'bounds' && e.view === view, `the bounds of ${label}`);
      // The last bounds the host set are the window's client area now.
      const last = lastOf('bounds', label);
      if (!same(last.rect, [0, 0, ...last.client])) throw new Error(`${label}: bounds ${last.rect}, client ${last.client}`);
      const scale = lastOf('scale', label);
      if (!scale || scale.value !== last.dpi / 96) throw new Error(`${label}: scale ${scale?.value} at dpi ${last.dpi}`);
      const bg = fake.events.find((e) => e.ev === 'background' && e.view === view);
      if (overlays.includes(label) && (!bg || bg.argb[0] !== 0)) throw new Error(`${label}: background ${bg?.argb}`);
      console.log(`      ${label}: ${last.client.join('x')} at ${last.screen.slice(0, 2).join(',')}, dpi ${last.dpi}${
        bg ? `, background argb ${bg.argb}` : ''} (first bounds ${bounds.rect})`);
    }
  });

  await step('index.html and its assets from the asset table, with their content types', async () => {
    const doc = await next(fake, (e) => e.ev === 'response' && e.label === 'bar-0' && e.uri === `${APP}/`, 'the bar page');
    if (doc.status !== 200 || contentType(doc.headers) !== 'text/html') throw new Error(`index.html: ${doc.status} ${doc.headers}`);
    const html = decode(doc.body).toString('utf8');
    const assets = [...html.matchAll(/(?:src|href)="\.?(\/[^"]+\.(js|css|woff2))"/g)].map((m) => [m[1], m[2]]);
    const js = assets.find(([, ext]) => ext === 'js');
    const css = assets.find(([, ext]) => ext === 'css');
    if (!js || !css) throw new Error(`no script or style sheet named in index.html:\n${html.slice(0, 400)}`);
    const font = assets.find(([, ext]) => ext === 'woff2');
    for (const [p, ext] of [js, css, font].filter(Boolean)) {
      const r = await fetch('bar-0', `${APP}${p}`);
      const want = { js: 'text/javascript', css: 'text/css', woff2: 'font/woff2' }[ext];
      if (r.status !== 200 || contentType(r.headers) !== want || decode(r.body).length === 0)
        throw new Error(`${p}: ${r.status} ${r.headers} (${decode(r.body).length} bytes)`);
    }
    // A path the table lacks gets the entry page, so the app always starts.
    const missing = await fetch('bar-0', `${APP}/assets/no-such-file.js`);
    if (missing.status !== 200 || contentType(missing.headers) !== 'text/html') throw new Error(`missing: ${JSON.stringify(missing)}`);
    // Another origin is not routed to the host, nor answered if it were; no navigation leaves the app.
    const other = await fetch('bar-0', 'https://example.com/app.js');
    if (other.routed || other.status != null) throw new Error(`another origin: ${JSON.stringify(other)}`);
    const from = fake.events.length;
    fake.send({ cmd: 'navigate', label: 'bar-0', uri: 'https://example.com/' });
    const nav = await next(fake, (e) => e.ev === 'navigation' && e.uri === 'https://example.com/', 'the outside navigation', from);
    if (!nav.cancelled) throw new Error('a navigation away from the app was let through');
  });

  await step('settings_get is answered through PostWebMessageAsJson', async () => {
    for (const l of ['bar-0', 'desktop-0', 'popup']) message(l, { loaded: true });
    const reply = await ask('bar-0', 'settings_get');
    if (!reply.ok || typeof reply.ok !== 'object') throw new Error(`settings_get: ${JSON.stringify(reply)}`);
  });

  await step('an event reaches the pages that listen for it, not one that does not', async () => {
    message('bar-0', { listening: ['settings', 'webview:drag-drop'] });
    message('desktop-0', { listening: ['desk:covered'] });
    const from = fake.events.length;
    const set = await ask('bar-0', 'settings_set', { patch: { accent: 'violet' } });
    if (!('ok' in set)) throw new Error(`settings_set: ${JSON.stringify(set)}`);
    await waitUntil('the settings event at bar-0', () => posted('bar-0', 'settings', from).length > 0);
    // A page that has not said what it listens for gets every event.
    await waitUntil('the settings event at popup', () => posted('popup', 'settings', from).length > 0);
    // Replies and events leave in order: anything for desktop-0 came before this reply.
    await ask('desktop-0', 'settings_get');
    if (posted('desktop-0', 'settings', from).length) throw new Error('desktop-0 got an event it does not listen for');
  });

  await step("file_icon's PNG arrives as bytes", async () => {
    const reply = await ask('desktop-0', 'file_icon', { path: 'C:\\windows\\notepad.exe', size: 32 });
    const png = decode(reply.bytes);
    if (typeof reply.bytes !== 'string' || !png.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])))
      throw new Error(`file_icon: ${JSON.stringify(reply).slice(0, 200)}`);
  });

  await step('settings_reload reloads every view; the settings window opens with its own view', async () => {
    let from = fake.events.length;
    await ask('bar-0', 'settings_reload');
    for (const label of labels.values()) {
      await next(fake, (e) => e.ev === 'reload' && e.label === label, `the reload of ${label}`, from);
      await next(fake, (e) => e.ev === 'response' && e.label === label && e.uri === `${APP}/`, `${label}'s page again`, from);
    }
    from = fake.events.length;
    await ask('bar-0', 'settings_open');
    await waitUntil('the settings view', () => (learnLabels(), viewOf('settings') !== undefined));
    const b = await next(fake, (e) => e.ev === 'bounds' && e.view === viewOf('settings'), 'the settings bounds', from);
    if (!same(b.rect, [0, 0, ...b.client]) || !same(b.client, [900, 620].map((n) => Math.round((n * b.dpi) / 96))))
      throw new Error(`settings bounds ${b.rect}, client ${b.client}, dpi ${b.dpi}`);
    const bg = fake.events.find((e) => e.ev === 'background' && e.view === viewOf('settings'));
    if (!bg || bg.argb[0] !== 0) throw new Error(`settings background ${bg?.argb}`);
  });

  await step('the settings window sizes from the outermost pixels of its band', async () => {
    // A hand at the X display: xdotool presses where a user would.
    const xdotool = (...args) => execFileSync('xdotool', args.map(String), { stdio: 'ignore' });
    try {
      xdotool('version');
    } catch {
      console.log('      skipped: no xdotool to press on the X display');
      return;
    }
    message('settings', { loaded: true });
    const shown = await ask('settings', 'plugin:window|show');
    if ('err' in shown) throw new Error(`show: ${shown.err}`);
    const { window: windowOf } = pages(fake);
    const before = await windowOf('settings');
    if (!before.visible) throw new Error('the settings window is not shown');
    const [left, top, right, bottom] = before.rect;
    const y = Math.round((top + bottom) / 2);
    // The first pixel of the left band, then the bottom-right corner's last one.
    xdotool('mousemove', left, y, 'sleep', 0.3, 'mousedown', 1, 'sleep', 0.3, 'mousemove', left - 20, y, 'sleep', 0.2,
      'mousemove', left - 40, y, 'sleep', 0.3, 'mouseup', 1);
    const wider = await waitUntil('the window to grow to the left', async () => {
      const w = await windowOf('settings');
      return w.rect[0] <= left - 30 && w.rect[2] === right && w;
    });
    const [, , r2, b2] = wider.rect;
    xdotool('mousemove', r2 - 1, b2 - 1, 'sleep', 0.3, 'mousedown', 1, 'sleep', 0.3, 'mousemove', r2 + 20, b2 + 20, 'sleep', 0.2,
      'mousemove', r2 + 40, b2 + 40, 'sleep', 0.3, 'mouseup', 1);
    const grown = await waitUntil('the window to grow from its corner', async () => {
      const w = await windowOf('settings');
      return w.rect[2] >= r2 + 30 && w.rect[3] >= b2 + 30 && w;
    });
    // The controller follows the client area.
    const b = await next(fake, (e) => e.ev === 'bounds' && e.label === 'settings' && same(e.client, grown.client), 'the bounds after sizing');
    if (!same(b.rect, [0, 0, ...grown.client])) throw new Error(`bounds ${b.rect}, client ${grown.client}`);
    console.log(`      ${before.client.join('x')} -> ${grown.client.join('x')}`);
  });

  await step('a DPI change fits the controller again', async () => {
    // Wine keeps one DPI for the whole session, so the message comes from the fake and the
    // scale stays the window's.
    const from = fake.events.length;
    fake.send({ cmd: 'dpi', label: 'settings', dpi: 144 });
    const b = await next(fake, (e) => e.ev === 'bounds' && e.label === 'settings', 'the bounds after WM_DPICHANGED', from);
    const s = await next(fake, (e) => e.ev === 'scale' && e.label === 'settings', 'the scale after WM_DPICHANGED', from);
    if (!same(b.rect, [0, 0, ...b.client]) || s.value !== b.dpi / 96) throw new Error(`after the change: ${JSON.stringify([b, s])}`);
  });

  await step('the settings window closes by label and its view lets go of every object', async () => {
    const view = viewOf('settings');
    const from = fake.events.length;
    message('settings', { loaded: true });
    message('settings', { id: 1, cmd: 'plugin:window|close', args: {} });
    const closed = await next(fake, (e) => e.ev === 'close' && e.view === view, 'the settings view closed', from);
    const held = closed.handlers.filter((h) => h.refs !== 0);
    if (held.length) throw new Error(`handlers the host still holds: ${JSON.stringify(held)}`);
    await waitUntil('every object of the settings view freed', async () => {
      const id = ++nextId;
      const at = fake.events.length;
      fake.send({ cmd: 'live', id });
      const live = await next(fake, (e) => e.ev === 'live' && e.id === id, 'the live objects', at);
      return !live.objects.some((o) => o.view === view);
    });
  });

  await step('a failed renderer gets its page loaded again, with one log line', async () => {
    const from = fake.events.length;
    const logged = program.err.length;
    fake.send({ cmd: 'process-failed', label: 'bar-0', kind: 1 });
    await next(fake, (e) => e.ev === 'reload' && e.label === 'bar-0', 'the reload of bar-0', from);
    await next(fake, (e) => e.ev === 'response' && e.label === 'bar-0' && e.uri === `${APP}/`, 'the bar page again', from);
    message('bar-0', { loaded: true });
    const reply = await ask('bar-0', 'settings_get');
    if (!reply.ok) throw new Error(`settings_get after the reload: ${JSON.stringify(reply)}`);
    const lines = program.err.slice(logged).split(/\r?\n/).filter((l) => l.startsWith('[webview]'));
    if (lines.length !== 1 || !/renderer/.test(lines[0])) throw new Error(`log lines: ${JSON.stringify(lines)}`);
    message('bar-0', { listening: ['settings', 'webview:drag-drop'] });
  });

  // Drags `file` from another process along `plan` (["move", x, y, what the page gets then]
  // ... then "drop") and gives back every drag-and-drop event `label`'s page got.
  const file = 'C:\\kvwv2\\dropped file.txt';
  const dragOnto = async (label, plan) => {
    const from = fake.events.length;
    const drag = spawn(wineRun, [path.join(work, 'drag-source.exe'), file], {
      env: { ...process.env, WINEPREFIX: prefix, HOME: home },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let out = '';
    drag.stdout.setEncoding('utf8');
    drag.stdout.on('data', (c) => (out += c));
    const drops = () => posted(label, 'webview:drag-drop', from).map((e) => JSON.parse(e.json).payload);
    try {
      for (const [what, x, y, expect] of plan) {
        const seen = drops().length;
        const command = what === 'move' ? `move ${x} ${y}\n` : 'drop\n';
        drag.stdin.write(command);
        // A hand never moves the pointer just once: the desktop's hit test, woken by a mouse
        // event, may look before the pointer has moved, so a move is made again until the page
        // has its event.
        let last = Date.now();
        const got = await waitUntil(`${expect.type} at ${label}`, () => {
          const hit = drops()
            .slice(seen)
            .find((p) => p.type === expect.type && (!expect.position || same(p.position, expect.position)));
          if (!hit && what === 'move' && Date.now() - last > 500) {
            drag.stdin.write(command);
            last = Date.now();
          }
          return hit;
        });
        if (expect.paths && !same(got.paths, expect.paths)) throw new Error(`${expect.type}: ${JSON.stringify(got)}`);
      }
      await waitUntil('the drag source to end', () => /ended/.test(out));
      if (!/ended 0x00040100 1/.test(out)) throw new Error(`the drag source: ${out}`); // DRAGDROP_S_DROP, copy
      if (fake.events.some((e) => e.ev === 'runtime-drop-target')) throw new Error("the runtime's own drop target took the drag");
      return drops();
    } catch (err) {
      throw new Error(`${err.message} (the drag source said: ${JSON.stringify(out)})`);
    } finally {
      if (drag.exitCode === null) drag.kill('SIGKILL');
    }
  };

  await step('files dragged from another program onto a bar reach its page', async () => {
    const [left, top, right, bottom] = lastOf('bounds', 'bar-0').screen;
    // The bar's window is only its islands (none until the page says): one over it all.
    const islands = await ask('bar-0', 'set_bar_islands', { rects: [[0, 0, right - left, bottom - top]], radius: 8 });
    if (!('ok' in islands)) throw new Error(`set_bar_islands: ${JSON.stringify(islands)}`);
    const a = [left + Math.round((right - left) / 3), top + Math.round((bottom - top) / 2)];
    const b = [a[0] + 40, a[1]];
    const at = ([x, y]) => [x - left, y - top];
    const got = await dragOnto('bar-0', [
      ['move', ...a, { type: 'enter', paths: [file], position: at(a) }],
      ['move', ...b, { type: 'over', position: at(b) }],
      // Off every view: the desktop windows let the pointer through where they draw nothing.
      ['move', a[0], bottom + 300, { type: 'leave' }],
      ['move', ...b, { type: 'enter', paths: [file], position: at(b) }],
      ['drop', 0, 0, { type: 'drop', paths: [file], position: at(b) }],
    ]);
    console.log(`      ${got.map((p) => p.type).join(', ')}`);
  });

  await step('files dropped on a clickable part of the desktop reach the desktop page', async () => {
    const [left, top] = lastOf('bounds', 'desktop-0').screen;
    message('desktop-0', { listening: ['webview:drag-drop'] });
    // The desktop window takes the pointer only over what its page reports as clickable.
    const regions = await ask('desktop-0', 'set_hit_regions', { regions: [[300, 300, 200, 200]] });
    if (!('ok' in regions)) throw new Error(`set_hit_regions: ${JSON.stringify(regions)}`);
    const p = [left + 400, top + 400];
    await dragOnto('desktop-0', [
      ['move', ...p, { type: 'enter', paths: [file], position: [400, 400] }],
      ['drop', 0, 0, { type: 'drop', paths: [file], position: [400, 400] }],
    ]);
  });

  await step('after the browser process ends every view is made again in a new environment', async () => {
    const from = fake.events.length;
    const open = [...labels.values()].filter((l) => !fake.events.some((e) => e.ev === 'close' && e.view === viewOf(l)));
    const before = new Map(open.map((l) => [l, viewOf(l)]));
    // The runtime tells every web view.
    for (const l of open) fake.send({ cmd: 'process-failed', label: l, kind: 0 });
    await next(fake, (e) => e.ev === 'environment', 'a new environment', from);
    for (const l of open) {
      await next(fake, (e) => e.ev === 'close' && e.view === before.get(l), `the old view of ${l} closed`, from);
      await next(fake, (e) => e.ev === 'script' && e.label === l && e.view !== before.get(l), `a new view for ${l}`, from);
      await next(fake, (e) => e.ev === 'response' && e.label === l && e.uri === `${APP}/` && e.view !== before.get(l), `${l}'s page in its new view`, from);
    }
    learnLabels();
    message('bar-0', { loaded: true });
    const reply = await ask('bar-0', 'settings_get');
    if (!reply.ok) throw new Error(`settings_get in the new view: ${JSON.stringify(reply)}`);
  });

  await step('no call the fake lacks, no answer body held, one environment per browser process', async () => {
    const leaks = fake.events.filter((e) => e.ev === 'leak');
    if (leaks.length) throw new Error(`${leaks.length} objects still held: ${JSON.stringify(leaks[0])}`);
    const missing = fake.events.filter((e) => e.ev === 'unimplemented');
    if (missing.length) throw new Error(`unimplemented calls: ${JSON.stringify(missing)}`);
    // One environment until the browser process ended, one after.
    const envs = fake.events.filter((e) => e.ev === 'environment');
    if (envs.length !== 2) throw new Error(`${envs.length} environments`);
    await quit(program);
  });

  await step('at 150 % the controllers cover the client areas in physical pixels at scale 1.5', async () => {
    // Wine gives every window the session's one DPI, read when a program starts.
    dpiChanged = true;
    await setDpi(144);
    program = start([]);
    const f = await fakeOf(program, 'Kelvane.exe at 144 dpi');
    const scaled = await next(f, (e) => e.ev === 'scale' && e.value === 1.5, 'a view at scale 1.5');
    const bounds = await next(f, (e) => e.ev === 'bounds' && e.view === scaled.view && e.dpi === 144, 'its bounds');
    if (!same(bounds.rect, [0, 0, ...bounds.client])) throw new Error(`bounds ${bounds.rect}, client ${bounds.client}`);
    if (f.events.some((e) => e.ev === 'scale' && e.value !== 1.5)) throw new Error('a view at another scale');
    console.log(`      view ${scaled.view}: ${bounds.client.join('x')} at dpi ${bounds.dpi}`);
    await quit(program);
    await setDpi(96);
    dpiChanged = false;
  });

  await step('with no runtime: one [webview] line and no environment', async () => {
    for (const dir of own) rmSync(dir, { recursive: true, force: true });
    program = start([], { KELVANE_FAKE_WEBVIEW2_RUNTIME: 'none' });
    const f = await fakeOf(program, 'Kelvane.exe without a runtime');
    await next(f, (e) => e.ev === 'version' && e.runtime === false, 'the version query');
    const line = await waitUntil('the [webview] line', () =>
      program.err.split(/\r?\n/).find((l) => l.startsWith('[webview]')),
    );
    if (!/no WebView2 runtime/.test(line)) throw new Error(`unexpected line: ${line}`);
    console.log(`      ${line}`);
    await quit(program);
    if (f.events.some((e) => e.ev === 'environment')) throw new Error('an environment was made without a runtime');
  });
} catch {
  failed = true;
} finally {
  if (program && program.exitCode === null) {
    program.kill('SIGKILL');
    await program.ended;
    if (program.err) console.log(`stderr of Kelvane.exe:\n${program.err}`);
  }
  if (dpiChanged) await setDpi(96).catch((e) => console.log(`could not set the DPI back: ${e.message}`));
  server.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  for (const dir of own) rmSync(dir, { recursive: true, force: true });
}
console.log(`${results.filter(Boolean).length} of ${STEPS} steps passed`);
process.exit(failed ? 1 : 0);
