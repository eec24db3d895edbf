#!/usr/bin/env node
// Memory of the views as users get them: the release program (its views the production
// build it embeds) on a stand-in desktop, its virtual screen open in headless Chromium, every
// view loaded and ready. Prints the PSS of the renderer that holds every view (the largest
// of our renderers; all the views share one origin) and of the whole suite (the program and every
// Chromium process, summed), for each program named and two and six monitors, alternated
// in one run: median and min/max over the rounds. From the top of the repository:
//
//   node --experimental-websocket bench/ui/memory.mjs [rounds] [program ...]
//
// Programs: build/release/app/corvalt unless told; name the old one first to compare
// (node bench/ui/memory.mjs 3 /path/to/old/corvalt build/release/app/corvalt).
// Beside them, the floor: as many frames of a bare page in one page of the same size, served
// by a plain Node server (what Chromium takes for that many documents).
// KELVANE_MEMORY_DETAIL=1 also prints, for the last round of each, the renderer's largest
// mappings, its DOM counters and its JavaScript heap by constructor (a heap snapshot).
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import path from 'node:path';
import { offlineEnv, programPath, repo, startProgram } from '../host/common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const programs = process.argv.slice(3).map((p) => path.resolve(p));
if (programs.length === 0) programs.push(programPath('release'));
const detail = !!process.env.KELVANE_MEMORY_DETAIL;

// The two monitors scripts/run makes, and six in two rows of three.
const layouts = {
  2: [
    { x: 0, y: 0, width: 1920, height: 1080, scale: 1.0, taskbar: 'bottom' },
    { x: 1920, y: 0, width: 2560, height: 1440, scale: 1.25, taskbar: 'bottom' },
  ],
  6: [0, 1, 2, 3, 4, 5].map((i) => ({
    x: (i % 3) * 1920,
    y: Math.floor(i / 3) * 1080,
    width: 1920,
    height: 1080,
    scale: 1.0,
    taskbar: i === 0 ? 'bottom' : 'none',
  })),
};
// What a comparable product publishes for its own suite.
const reference = { renderer: 512 * 1024 * 1024, suite: 1.29 * 1024 * 1024 * 1024 };

/** PSS of a process in bytes (smaps_rollup), 0 once it is gone. */
function pss(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

/**
 * The part of a process's PSS that is its own memory (anonymous and shared memory, not the
 * mapped program files): the files' share moves with however many other Chromium processes
 * on the machine map the same binary, so this part is the one to compare builds by.
 */
function pssOwn(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return (kb('Pss_Anon') + kb('Pss_Shmem')) * 1024;
  } catch {
    return 0;
  }
}

/** Every process below `root`, with its command line. */
function descendants(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...parent.keys()].filter(below).map((pid) => {
    let cmd = '';
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    } catch {
      // ended meanwhile
    }
    return { pid, cmd };
  });
}

/** The renderer's PSS by mapping, largest first (anonymous memory grouped by name). */
function mappings(pid) {
  const out = new Map();
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) name = head[1] || '[anon]';
    const m = /^Pss:\s+(\d+) kB/.exec(line);
    if (m) out.set(name, (out.get(name) ?? 0) + Number(m[1]));
  }
  return [...out].sort((a, b) => b[1] - a[1]);
}

/** Self size of the JavaScript heap by constructor, from one heap snapshot of the screen's renderer. */
async function heapByConstructor({ cdp, session }) {
  const chunks = [];
  cdp.on((m) => {
    if (m.method === 'HeapProfiler.addHeapSnapshotChunk' && m.sessionId === session) chunks.push(m.params.chunk);
  });
  await cdp.send('HeapProfiler.enable', {}, session);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false }, session);
  const snap = JSON.parse(chunks.join(''));
  const meta = snap.snapshot.meta;
  const f = meta.node_fields;
  const stride = f.length;
  const iType = f.indexOf('type');
  const iName = f.indexOf('name');
  const iSize = f.indexOf('self_size');
  const types = meta.node_types[0];
  const by = new Map();
  let total = 0;
  for (let i = 0; i < snap.nodes.length; i += stride) {
    const type = types[snap.nodes[i + iType]];
    const name = type === 'object' || type === 'native' ? snap.strings[snap.nodes[i + iName]] : `(${type})`;
    const size = snap.nodes[i + iSize];
    total += size;
    const row = by.get(name) ?? { size: 0, count: 0 };
    row.size += size;
    row.count++;
    by.set(name, row);
  }
  const dom = await cdp.send('Memory.getDOMCounters', {}, session).catch(() => null);
  return { total, rows: [...by].sort((a, b) => b[1].size - a[1].size), dom };
}

/** The DevTools address Chromium writes once it listens. */
async function devtoolsAddress(profile) {
  const file = path.join(profile, 'DevToolsActivePort');
  for (let i = 0; i < 600; i++) {
    try {
      const [port, pathName] = readFileSync(file, 'utf8').trim().split('\n');
      if (pathName) return `ws://127.0.0.1:${port}${pathName}`;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('Chromium did not open its DevTools port');
}

/** A minimal DevTools client: send(method, params, sessionId) resolves with the result. */
async function devtools(url) {
  const ws = new WebSocket(url);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error(`cannot reach ${url}`));
  });
  let next = 1;
  const waiting = new Map();
  const listeners = [];
  ws.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    if (msg.id && waiting.has(msg.id)) {
      const { resolve, reject } = waiting.get(msg.id);
      waiting.delete(msg.id);
      if (msg.error) reject(new Error(`${msg.error.message}`));
      else resolve(msg.result);
    } else if (msg.method) for (const l of listeners) l(msg);
  };
  return {
    send: (method, params = {}, sessionId) =>
      new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
      }),
    on: (f) => listeners.push(f),
    close: () => ws.close(),
  };
}

/**
 * Chromium as the benchmarks run it (headless, no GPU), started on its own with the screen's
 * address: no automation library injects scripts into the views' frames, which would be
 * counted as theirs. A DevTools connection only asks the screen page whether every view is
 * ready.
 */
async function launchBare(url, viewport) {
  const profile = mkdtempSync(path.join(tmpdir(), 'kvm-chromium-'));
  const proc = spawn(
    '/usr/bin/chromium',
    [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--remote-debugging-port=0',
      `--user-data-dir=${profile}`,
      `--window-size=${viewport.width},${viewport.height}`,
      url,
    ],
    { stdio: 'ignore', env: { ...process.env, ...offlineEnv() } },
  );
  const close = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    }
    // Its helpers may still be writing the profile for a moment after it ends.
    for (let i = 0; ; i++) {
      try {
        rmSync(profile, { recursive: true, force: true });
        break;
      } catch (e) {
        if (i === 50) throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  };
  try {
    const cdp = await devtools(await devtoolsAddress(profile));
    let session = null;
    for (let i = 0; i < 600 && !session; i++) {
      const { targetInfos } = await cdp.send('Target.getTargets');
      const screen = targetInfos.find((t) => t.type === 'page' && t.url.startsWith(url.split('?')[0]));
      if (screen) session = (await cdp.send('Target.attachToTarget', { targetId: screen.targetId, flatten: true })).sessionId;
      else await new Promise((r) => setTimeout(r, 50));
    }
    if (!session) throw new Error('no screen page');
    const evaluate = async (expression) =>
      (await cdp.send('Runtime.evaluate', { expression, returnByValue: true }, session)).result.value;
    return { proc, cdp, session, evaluate, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/**
 * The screen at `url` in a bare Chromium once every view on it says it is ready: the PSS of
 * the renderer holding them and of the whole suite (`server`, the process that serves them,
 * and every Chromium process).
 */
async function measureScreen(url, server) {
  let browser = null;
  try {
    browser = await launchBare(url, { width: 1600, height: 700 });
    // Every view is on the screen and says it is ready (asked from the screen page, which
    // reaches its frames' windows: they share its origin).
    let labels = [];
    for (let stable = 0, tries = 0; stable < 10; tries++) {
      if (tries > 600) throw new Error(`the views did not all get ready: ${labels.join(' ')}`);
      const now = await browser.evaluate(`JSON.stringify([...document.querySelectorAll('.window.view')].map((box) => {
        const f = box.querySelector('iframe');
        let ready = false;
        try { ready = f.contentWindow.__cvReady === true; } catch {}
        return box.dataset.label + (ready ? '' : '?');
      }).sort())`);
      const got = JSON.parse(now ?? '[]');
      const settled = got.length > 0 && got.every((l) => !l.endsWith('?')) && got.join() === labels.join();
      stable = settled ? stable + 1 : 0;
      labels = got;
      await new Promise((r) => setTimeout(r, 200));
    }
    await new Promise((r) => setTimeout(r, 8000)); // start-up's garbage is collected, the heap settles
    const chromium = descendants(process.pid).filter((p) => p.pid !== server && !/corvalt/.test(p.cmd));
    // Chromium's own pages (its top-chrome WebUI renderer) are no view of ours.
    const renderers = chromium
      .filter((p) => /--type=renderer/.test(p.cmd) && !/--top-chrome-webui/.test(p.cmd))
      .map((p) => ({ ...p, pss: pss(p.pid) }));
    const renderer = renderers.sort((a, b) => b.pss - a.pss)[0];
    const suite = pss(server) + chromium.reduce((t, p) => t + pss(p.pid), 0);
    const out = {
      views: labels.length,
      renderer: renderer.pss,
      rendererOwn: pssOwn(renderer.pid),
      suite,
      program: pss(server),
    };
    if (detail)
      out.detail = {
        mappings: mappings(renderer.pid).slice(0, 12),
        heap: await heapByConstructor(browser),
        labels,
      };
    return out;
  } finally {
    if (browser) {
      browser.cdp.close();
      await browser.close();
    }
  }
}

async function measure(program, monitors) {
  const run = await startProgram({ prefix: 'kvm-', monitors: layouts[monitors], program, stderr: 'ignore' });
  try {
    return await measureScreen(run.screenUrl, run.proc.pid);
  } finally {
    await run.stop();
  }
}

/**
 * The floor: a page as large holding as many frames of a bare page (a title and one script
 * that says it is ready), from a plain Node server: what Chromium itself takes for that many
 * documents, whatever they show.
 */
async function measureFloor(views) {
  const view = '<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>view</title></head><body><script>window.__cvReady = true;</script></body></html>';
  const boxes = Array.from({ length: views }, (_, i) => `<div class="window view" data-label="v${i}"><iframe src="/view?${i}"></iframe></div>`);
  const screen = `<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>floor</title><style>
    body { margin: 0; background: #202124; display: flex; flex-wrap: wrap; }
    .view { width: 160px; height: 90px; overflow: hidden; }
    iframe { width: 1920px; height: 1080px; border: 0; transform: scale(0.0833); transform-origin: 0 0; }
    </style></head><body>${boxes.join('')}</body></html>`;
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(req.url.startsWith('/view') ? view : screen);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    return await measureScreen(`http://127.0.0.1:${server.address().port}/screen`, process.pid);
  } finally {
    server.close();
  }
}

const mb = (b) => (b / (1024 * 1024)).toFixed(1);
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s.at(-1) };
};
const cell = (xs) => {
  const { median, min, max } = stats(xs);
  return `${mb(median)} MB (${mb(min)}-${mb(max)})`;
};

const results = new Map(); // `${program}|${monitors}` -> [samples]
const last = new Map();
for (let r = 0; r < rounds; r++) {
  for (const monitors of [2, 6]) {
    for (const program of programs) {
      const got = await measure(program, monitors);
      const key = `${program}|${monitors}`;
      if (!results.has(key)) results.set(key, []);
      results.get(key).push(got);
      last.set(key, got);
      console.error(
        `round ${r + 1}: ${path.relative(repo, program) || program}, ${monitors} monitors: ` +
          `renderer ${mb(got.renderer)} MB (own ${mb(got.rendererOwn)} MB), suite ${mb(got.suite)} MB`,
      );
    }
    const views = last.get(`${programs[0]}|${monitors}`).views;
    const floor = await measureFloor(views);
    const key = `floor|${monitors}`;
    if (!results.has(key)) results.set(key, []);
    results.get(key).push(floor);
    console.error(`round ${r + 1}: floor of ${views} bare frames: renderer ${mb(floor.renderer)} MB (own ${mb(floor.rendererOwn)} MB)`);
  }
}

console.log(`\nPSS over ${rounds} rounds, median (min-max); headless Chromium, screen 1600 x 700`);
console.log("a renderer's own memory: its anonymous and shared-memory PSS, without the program files' share");
for (const monitors of [2, 6]) {
  console.log(`\n${monitors} monitors`);
  for (const program of programs) {
    const s = results.get(`${program}|${monitors}`);
    console.log(
      `  ${program}\n    ${s[0].views} views  renderer ${cell(s.map((x) => x.renderer))} ` +
        `(its own memory ${cell(s.map((x) => x.rendererOwn))})  suite ${cell(s.map((x) => x.suite))}  ` +
        `(program ${cell(s.map((x) => x.program))})`,
    );
  }
  const floor = results.get(`floor|${monitors}`);
  console.log(
    `  floor: a page of ${floor[0].views} frames of a bare page\n    renderer ${cell(floor.map((x) => x.renderer))} ` +
      `(its own memory ${cell(floor.map((x) => x.rendererOwn))})`,
  );
  if (programs.length > 1) {
    const a = stats(results.get(`${programs[0]}|${monitors}`).map((x) => x.renderer)).median;
    const b = stats(results.get(`${programs.at(-1)}|${monitors}`).map((x) => x.renderer)).median;
    const own = (p) => stats(results.get(`${p}|${monitors}`).map((x) => x.rendererOwn)).median;
    console.log(
      `  renderer, last / first: ${(b / a).toFixed(2)}; its own memory: ${(own(programs.at(-1)) / own(programs[0])).toFixed(2)}`,
    );
  }
}
console.log(
  `\nreference (a comparable product's published figures): one renderer ${mb(reference.renderer)} MB, ` +
    `whole suite with twelve web views ${mb(reference.suite)} MB`,
);
console.log('targets: renderer at most 70 MB on two monitors and 90 MB on six');

if (detail) {
  for (const [key, got] of last) {
    console.log(`\n== ${key.replace('|', ', ')} monitors: ${got.detail.labels.join(' ')}`);
    console.log('renderer mappings (PSS kB):');
    for (const [name, kb] of got.detail.mappings) console.log(`  ${String(kb).padStart(8)}  ${name}`);
    const h = got.detail.heap;
    console.log(`JS heap snapshot ${mb(h.total)} MB; DOM ${JSON.stringify(h.dom)}`);
    for (const [name, row] of h.rows.slice(0, 25))
      console.log(`  ${String((row.size / 1024).toFixed(0)).padStart(8)} kB  ${String(row.count).padStart(7)}  ${name.slice(0, 90)}`);
  }
}
