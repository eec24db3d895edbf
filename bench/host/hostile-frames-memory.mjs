// Resident memory of the real program (build/release/app/corvalt, or KELVANE_PROGRAM) under a
// stream of hostile bridge frames: random and malformed requests to every command name of the
// program's tables that touches nothing outside it, as text and as bytes frames, from four
// views at once. Prints RSS before, every 20,000 frames, and after.
// Goal: after the run the program is back near its baseline, not tens of MB above it.
//   node --experimental-websocket bench/host/hostile-frames-memory.mjs [frames]
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridgeAddress, offlineEnv, openSocket } from './common.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const program = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt');
const total = Number(process.argv[2] ?? 100_000);
if (!existsSync(program)) throw new Error(`not built: ${program}`);

// Every command name registered in the sources, less those that start programs, open or
// delete files, change the machine or leave it: their effects are not what is measured.
function commandNames() {
  const names = new Set();
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(cpp|hpp)$/.test(e.name))
        for (const m of readFileSync(p, 'utf8').matchAll(/\badd\(\s*"([a-z0-9_:|]+)"/g)) names.add(m[1]);
    }
  };
  walk(path.join(repo, 'src'));
  const unsafe = /^(power|launch|open_uri|open_start_menu|home_run|desk_open|desk_delete|desk_rename|desk_empty_bin|desk_drop|desk_reveal|desk_properties|desk_shell_menu|desk_edit_name|desk_pick_face|claude_set_token|spotify_.*|settings_folder|settings_reload|run_script|custom_.*|setup_.*|plugin:.*)$/;
  return [...names].filter((n) => !unsafe.test(n)).sort();
}

const root = mkdtempSync(path.join(tmpdir(), 'kvh-'));
const sim = path.join(root, 'sim');
mkdirSync(sim, { recursive: true });
mkdirSync(path.join(root, 'appdata', 'Kelvane'), { recursive: true });
writeFileSync(path.join(sim, 'monitors.json'), JSON.stringify({
  monitors: [
    { x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' },
    { x: 1920, y: 0, width: 1280, height: 1024, taskbar: 'none' },
  ],
}));
const proc = spawn(program, [], {
  cwd: root,
  env: { ...process.env, ...offlineEnv(), KELVANE_SIM_ROOT: sim, APPDATA: path.join(root, 'appdata'), KELVANE_HOST_PORT: '0' },
  stdio: ['ignore', 'ignore', 'ignore'],
});
const urlFile = path.join(sim, 'screen-url');
for (let i = 0; i < 1200 && !existsSync(urlFile); i++) await new Promise((r) => setTimeout(r, 50));
const screenUrl = new URL(readFileSync(urlFile, 'utf8').trim());

// Resident memory summed from the page tables (smaps_rollup): VmRSS comes from the kernel's
// per-CPU counters and is only approximate, by MBs while the program's threads are busy. The
// anonymous part is the heap and the stacks; the rest is pages of the program's and its
// libraries' files.
function memory() {
  const rollup = readFileSync(`/proc/${proc.pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kb('Rss') / 1024, anon: kb('Anonymous') / 1024 };
}
function rss() {
  return memory().rss;
}
function describe() {
  const m = memory();
  return `rss ${m.rss.toFixed(1)} MB (anonymous ${m.anon.toFixed(1)}, files ${(m.rss - m.anon).toFixed(1)}), ${threads()} threads`;
}
function threads() {
  return Number(readFileSync(`/proc/${proc.pid}/status`, 'utf8').match(/^Threads:\s+(\d+)/m)[1]);
}

// The view addresses, from the screen's first state.
async function viewUrls() {
  const ws = await openSocket(`ws://${screenUrl.host}/screen/ws${screenUrl.search}`);
  const state = await new Promise((resolve) => {
    ws.onmessage = (ev) => {
      const msg = JSON.parse(typeof ev.data === 'string' ? ev.data : '{}');
      const st = msg.state ?? msg;
      if (st.views) resolve(st);
    };
  });
  ws.close();
  return Object.fromEntries(state.views.map((v) => [v.label, new URL(v.url, screenUrl.origin).href]));
}

// A seeded generator, so that two runs send the same frames.
let seed = 0x2545f491;
const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const pick = (list) => list[Math.floor(rand() * list.length)];
const EXTREMES = [0, -1, 1, 2147483647, -2147483648, 2147483648, 4294967295, 1e308, -1e308, 1.5, 9007199254740993];
function value(depth = 0) {
  switch (Math.floor(rand() * (depth > 3 ? 5 : 8))) {
    case 0: return pick(EXTREMES);
    case 1: return 'x'.repeat(Math.floor(rand() * 4096));
    case 2: return pick(['', '\u0000', '\uFFFF', 'ё'.repeat(100), '../../../../etc/passwd', '\\\\?\\C:\\', '%00']);
    case 3: return pick([true, false, null]);
    case 4: return Math.floor(rand() * 1e6) - 5e5;
    case 5: return Array.from({ length: Math.floor(rand() * 40) }, () => value(depth + 1));
    case 6: {
      const o = {};
      for (let i = Math.floor(rand() * 12); i > 0; i--) o[pick(['path', 'size', 'id', 'topic', 'x', 'y', 'rects', 'radius', 'regions', 'value', 'key', 'label', 'k' + i])] = value(depth + 1);
      return o;
    }
    default: return '['.repeat(Math.floor(rand() * 2000));
  }
}
const enc = new TextEncoder();
function frame(id, names) {
  const cmd = pick(names);
  switch (Math.floor(rand() * 6)) {
    case 0: return `{"id":${id},"cmd":"${cmd}","args":${'['.repeat(1 + Math.floor(rand() * 5000))}`;
    case 1: return JSON.stringify({ id, cmd, args: value() }).slice(0, Math.floor(rand() * 200) + 1);
    case 2: {
      const head = enc.encode(JSON.stringify({ id, cmd }));
      const body = new Uint8Array(Math.floor(rand() * 8192)).map(() => Math.floor(rand() * 256));
      const out = new Uint8Array(4 + head.length + body.length);
      new DataView(out.buffer).setUint32(0, rand() < 0.2 ? Math.floor(rand() * 2 ** 32) : head.length, true);
      out.set(head, 4);
      out.set(body, 4 + head.length);
      return out;
    }
    default: return JSON.stringify({ id, cmd, args: value() });
  }
}

const names = commandNames();
const urls = await viewUrls();
const labels = ['bar-0', 'desktop-0', 'desktop-1', 'popup'].filter((l) => urls[l]);
const sockets = [];
for (const label of labels) sockets.push({ label, ws: await openSocket(await bridgeAddress(urls[label])) });
await new Promise((r) => setTimeout(r, 2000));
const before = rss();
console.log(`${names.length} command names, ${labels.length} views`);
console.log(`before                 ${describe()}`);

let sent = 0;
let next = 1;
const window = 64; // frames in flight per socket
async function pump(s) {
  while (sent < total) {
    if (s.ws.readyState !== WebSocket.OPEN) {
      s.ws = await openSocket(await bridgeAddress(urls[s.label]));
    }
    const batch = Math.min(window, total - sent);
    sent += batch;
    for (let i = 0; i < batch; i++) {
      try {
        s.ws.send(frame(next++, names));
      } catch {
        break;
      }
    }
    // One answered request shows the batch has been taken in.
    await new Promise((resolve) => {
      const id = next++;
      const ws = s.ws;
      const done = () => {
        clearTimeout(t);
        ws.removeEventListener('message', on);
        ws.removeEventListener('close', done);
        resolve();
      };
      const t = setTimeout(done, 5000);
      const on = (ev) => {
        if (typeof ev.data === 'string' && ev.data.includes(`"id":${id}`)) done();
      };
      ws.addEventListener('message', on);
      ws.addEventListener('close', done);
      try {
        ws.send(JSON.stringify({ id, cmd: 'settings_get', args: {} }));
      } catch {
        done();
      }
    });
    if (Math.floor(sent / 20000) !== Math.floor((sent - batch) / 20000))
      console.log(`after ${String(sent).padStart(7)} frames   ${describe()}`);
  }
}
await Promise.all(sockets.map(pump));
for (const s of sockets) s.ws.close();
// Frames still in the sockets are read after the close: settled is once the program has gone
// quiet (under 5% of a core over a second, at most 60 s), and 3 s more for its last trim.
const cpuTicks = () => readFileSync(`/proc/${proc.pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13).reduce((a, b) => a + Number(b), 0);
for (let i = 0; i < 60; i++) {
  const t0 = cpuTicks();
  await new Promise((r) => setTimeout(r, 1000));
  if (cpuTicks() - t0 < 5) break;
}
await new Promise((r) => setTimeout(r, 3000));
const after = rss();
console.log(`after (settled)        ${describe()} (+${(after - before).toFixed(1)} MB)`);
proc.kill('SIGTERM');
await new Promise((r) => proc.once('exit', r));
rmSync(root, { recursive: true, force: true });
