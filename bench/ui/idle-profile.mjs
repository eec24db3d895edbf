// What Chromium does each second while the views rest: the CPU of each of its processes and
// threads (from /proc) and, from its own trace, the costliest events (paint, raster, style,
// layout, timers, script) with the elements painted and the functions called.
//   node bench/ui/idle-profile.mjs [screen|alone] [seconds]
// screen: the virtual screen on two monitors (as scripts/run makes them) at 1600 x 700;
// alone: each view of that screen opened as a page of its own at its own size, the screen
// page closed. KELVANE_PROGRAM picks the program (default: build/release).
import { programPath, startProgram } from '../host/common.mjs';
import { chromiumCpu, launchE2EChromium, SCRIPTS_RUN_MONITORS, PINNED_BARS } from './idle-common.mjs';

const mode = process.argv[2] ?? 'screen';
const seconds = Number(process.argv[3] ?? 10);
const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'cc',
  'gpu',
  'viz',
  'blink',
  'toplevel',
];


const program = await startProgram({
  prefix: 'kv-idle-',
  monitors: SCRIPTS_RUN_MONITORS,
  program: process.env.KELVANE_PROGRAM ?? programPath('release'),
  // Both bars shown, so the statistics they show change on screen; KELVANE_IDLE_BARS=auto
  // leaves them hidden until the pointer comes (the default).
  settings: process.env.KELVANE_IDLE_BARS === 'auto' ? undefined : PINNED_BARS,
  stderr: 'ignore',
});
const browser = await launchE2EChromium();
const pages = [];
try {
  const screen = await browser.newPage({ viewport: { width: 1600, height: 700 } });
  await screen.goto(program.screenUrl);
  await screen.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  await screen.locator('.window.view[data-label^="desktop-"] iframe').first().waitFor({ state: 'attached', timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 4000));
  const views = await screen.$$eval('.window.view', (boxes) =>
    boxes.map((b) => {
      const f = b.querySelector('iframe');
      return {
        label: b.dataset.label,
        url: f.src,
        width: parseFloat(f.style.width),
        height: parseFloat(f.style.height),
        hidden: b.classList.contains('hidden'),
      };
    }),
  );
  console.log('views:', views.map((v) => `${v.label} ${Math.round(v.width)}x${Math.round(v.height)}${v.hidden ? ' hidden' : ''}`).join(', '));
  if (mode === 'alone') {
    await screen.close();
    for (const v of views) {
      const p = await browser.newPage({ viewport: { width: Math.max(1, Math.round(v.width)), height: Math.max(1, Math.round(v.height)) } });
      await p.goto(v.url);
      pages.push({ label: v.label, page: p });
    }
  } else {
    pages.push({ label: 'screen', page: screen });
  }
  await new Promise((r) => setTimeout(r, 5000)); // start-up settles
  // KELVANE_IDLE_SHOTS=<folder>: a screenshot of each page, to compare the look before and after.
  if (process.env.KELVANE_IDLE_SHOTS) {
    for (const { label, page } of pages) await page.screenshot({ path: `${process.env.KELVANE_IDLE_SHOTS}/${mode}-${label}.png` });
  }

  const cpu = await chromiumCpu(seconds * 1000);
  console.log(`Chromium CPU ${cpu.total.toFixed(2)} % of one core over ${seconds} s`);
  for (const [k, v] of Object.entries(cpu.byKind).sort((a, b) => b[1] - a[1])) console.log(`  ${k.padEnd(28)} ${v.toFixed(2)} %`);
  console.log('busiest threads:');
  for (const [k, v] of Object.entries(cpu.byThread).sort((a, b) => b[1] - a[1]).slice(0, 10)) console.log(`  ${k.padEnd(40)} ${v.toFixed(2)} %`);

  const sessions = [];
  for (const { label, page } of pages) {
    const s = await page.context().newCDPSession(page);
    await s.send('Performance.enable');
    sessions.push({ label, s, m0: (await s.send('Performance.getMetrics')).metrics });
  }
  await browser.startTracing(undefined, { categories: CATEGORIES });
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const trace = JSON.parse((await browser.stopTracing()).toString());
  console.log('Performance.getMetrics per second:');
  for (const { label, s, m0 } of sessions) {
    const m1 = (await s.send('Performance.getMetrics')).metrics;
    const d = (n) => (m1.find((m) => m.name === n).value - m0.find((m) => m.name === n).value) / (2 * seconds);
    console.log(
      `  ${label.padEnd(10)} layouts ${d('LayoutCount').toFixed(1)}  style ${d('RecalcStyleCount').toFixed(1)}  ` +
        `task ${(1000 * d('TaskDuration')).toFixed(1)} ms  script ${(1000 * d('ScriptDuration')).toFixed(1)} ms  ` +
        `layout ${(1000 * d('LayoutDuration')).toFixed(2)} ms  style ${(1000 * d('RecalcStyleDuration')).toFixed(2)} ms`,
    );
  }

  const events = trace.traceEvents ?? trace;
  const threadNames = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}/${e.tid}`, e.args.name);
  const byName = new Map();
  const paints = new Map();
  const calls = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const key = `${e.name} [${threadNames.get(`${e.pid}/${e.tid}`) ?? e.tid}]`;
    const row = byName.get(key) ?? { n: 0, us: 0 };
    row.n++;
    row.us += e.dur;
    byName.set(key, row);
    if (e.name === 'Paint' && e.args?.data) {
      const k = `${e.args.data.frame}:${e.args.data.nodeId}`;
      const p = paints.get(k) ?? { n: 0, us: 0, frame: e.args.data.frame, nodeId: e.args.data.nodeId, clip: e.args.data.clip };
      p.n++;
      p.us += e.dur;
      paints.set(k, p);
    }
    if ((e.name === 'FunctionCall' || e.name === 'TimerFire' || e.name === 'EventDispatch') && e.args?.data) {
      const a = e.args.data;
      const k = `${e.name} ${a.type ?? ''} ${a.functionName ?? ''} ${(a.url ?? '').replace(/^.*\//, '')}:${a.lineNumber ?? ''}`;
      const c = calls.get(k) ?? { n: 0, us: 0 };
      c.n++;
      c.us += e.dur;
      calls.set(k, c);
    }
  }
  const perSec = (r) => `${(r.n / seconds).toFixed(1)}/s ${(r.us / 1000 / seconds).toFixed(2)} ms/s`;
  console.log('trace, costliest events (inclusive time):');
  for (const [k, r] of [...byName].sort((a, b) => b[1].us - a[1].us).slice(0, 30)) console.log(`  ${k.padEnd(60)} ${perSec(r)}`);
  // The stages a change on screen goes through, summed over threads, for before/after tables.
  const STAGES = ['FunctionCall', 'TimerFire', 'UpdateLayoutTree', 'Layout', 'Paint', 'Commit', 'ProxyMain::BeginMainFrame',
    'RasterTask', 'Display::DrawAndSwap', 'V8.GC_MARK_COMPACTOR'];
  console.log('stages:');
  for (const st of STAGES) {
    const r = { n: 0, us: 0 };
    for (const [k, v] of byName) if (k.startsWith(`${st} [`)) (r.n += v.n), (r.us += v.us);
    console.log(`  ${st.padEnd(30)} ${perSec(r)}`);
  }
  console.log("the renderer's main thread (pages' lifecycle):");
  const generic = /RunTask|OnHandleReady|Receive mojo|ThreadController|EpollEvent/;
  for (const [k, r] of [...byName].filter(([k]) => k.endsWith('[CrRendererMain]') && !generic.test(k)).sort((a, b) => b[1].us - a[1].us).slice(0, 25))
    console.log(`  ${k.padEnd(60)} ${perSec(r)}`);
  console.log('script and timers:');
  for (const [k, r] of [...calls].sort((a, b) => b[1].us - a[1].us).slice(0, 15)) console.log(`  ${k.padEnd(60)} ${perSec(r)}`);
  console.log('painted elements:');
  const s0 = sessions[0].s;
  for (const p of [...paints.values()].sort((a, b) => b.us - a.us).slice(0, 20)) {
    let what = `node ${p.nodeId}`;
    for (const { s } of sessions) {
      try {
        const { node } = await s.send('DOM.describeNode', { backendNodeId: p.nodeId });
        const attrs = node.attributes ?? [];
        const cls = attrs[attrs.indexOf('class') + 1];
        what = `${node.localName || node.nodeName}${attrs.includes('class') ? '.' + String(cls).split(' ').join('.') : ''}`;
        break;
      } catch {
        // another page's node
      }
    }
    void s0;
    console.log(`  ${what.slice(0, 60).padEnd(60)} clip ${JSON.stringify(p.clip?.map(Math.round) ?? [])} ${perSec(p)}`);
  }
} finally {
  await browser.close();
  await program.stop();
}
