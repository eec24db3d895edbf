// Where a view's time from its first bridge reply to its ready flag goes: one start of the
// floor (the program's own documents from a static server, floor.mjs) or of the program
// itself under Chromium's tracing, each view's reply and ready flag marked in the trace.
// Prints each view's gap and, for the slowest view, what the renderer's main thread (which
// every view shares) did meanwhile: busy time by kind, time with nothing to run (the page
// waiting on the network), the longest tasks with the frame they ran for, and the requests
// the view made in the gap. Writes the trace for the browser's own viewers when asked.
//   node bench/host/startup-trace.mjs [floor|program] [program] [trace.json]
//   node bench/host/startup-trace.mjs file trace.json      (a trace written before)
import { readFileSync, writeFileSync } from 'node:fs';
import {
  defaultProgram,
  launchBrowser,
  recordStart,
  spawnProgram,
  startFloorServer,
  stopProgram,
  timedContext,
  viewTimes,
} from './floor.mjs';

const which = process.argv[2] ?? 'floor';
const program = process.argv[3] ?? defaultProgram();
const out = process.argv[4];

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'blink.user_timing',
  'v8',
  'disabled-by-default-v8.compile',
  'loading',
  'toplevel',
];

// The outermost event of a task that names one of these decides what its time was.
const KINDS = [
  ['compile', /^(V8\.(Compile|Parse|PreParse)|v8\.compile|v8\.parseOnBackground)/],
  [
    'script',
    /^(v8\.(evaluateModule|callFunction|run)|FunctionCall|EvaluateScript|TimerFire|FireAnimationFrame|EventDispatch|BlinkScheduler_PerformMicrotaskCheckpoint)/,
  ],
  ['gc', /(GC|Garbage)/],
  ['style and layout', /^(UpdateLayoutTree|Layout|LocalFrameView::Update|Document::UpdateStyleAndLayout|RecalcStyle)/],
  ['paint', /^(Paint|PrePaint|UpdateLayer|Layerize|WebFrameWidgetImpl::UpdateLifecycle|Commit)/],
  ['parse html and css', /^(ParseHTML|ParseAuthorStyleSheet|CSSParserImpl)/],
];

async function tracedStart(browser, url, labels, before = async () => {}) {
  const context = await timedContext(browser, { marks: true });
  const tab = await context.newPage();
  try {
    await browser.startTracing(tab, { categories: CATEGORIES });
    const t0 = Date.now();
    const target = await before();
    await tab.goto(target ?? url);
    await viewTimes(tab, t0, { ready: true, labels });
    // The marks reach the trace a little after the page made them.
    await new Promise((r) => setTimeout(r, 300));
    return JSON.parse((await browser.stopTracing()).toString('utf8'));
  } finally {
    await context.close();
  }
}

async function traceOnce() {
  const browser = await launchBrowser();
  let trace;
  try {
    const recording = await recordStart(browser, program);
    if (which === 'floor') {
      const floor = await startFloorServer(recording);
      try {
        await tracedStart(browser, floor.origin + floor.screenPath, floor.labels); // warm
        trace = await tracedStart(browser, floor.origin + floor.screenPath, floor.labels);
      } finally {
        floor.close();
      }
    } else {
      let copy;
      try {
        trace = await tracedStart(browser, '', recording.labels, async () => {
          copy = await spawnProgram(program);
          return copy.url;
        });
      } finally {
        if (copy) await stopProgram(copy);
      }
    }
  } finally {
    await browser.close();
  }
  if (out) writeFileSync(out, JSON.stringify(trace));
  return trace;
}

const trace = which === 'file' ? JSON.parse(readFileSync(process.argv[3], 'utf8')) : await traceOnce();

const events = Array.isArray(trace) ? trace : trace.traceEvents;
const marks = new Map();
let main;
for (const e of events) {
  if (typeof e.name === 'string' && e.name.startsWith('cv-') && !marks.has(e.name)) {
    marks.set(e.name, e.ts);
    main = { pid: e.pid, tid: e.tid };
  }
}
const frames = new Map();
for (const e of events) {
  const d = e.args?.data;
  if (e.name === 'FrameCommittedInBrowser' && d?.frame) frames.set(d.frame, d.name || 'screen');
}
const labels = [...new Set([...marks.keys()].map((k) => k.split(':')[1]))];
const start = Math.min(...marks.values());
const ms = (us) => (us / 1000).toFixed(1);
const gaps = labels.map((l) => ({
  l,
  reply: marks.get(`cv-reply:${l}`),
  ready: marks.get(`cv-ready:${l}`),
}));
for (const g of gaps)
  console.log(
    `[trace] ${g.l}: reply ${ms(g.reply - start)} ready ${ms(g.ready - start)} gap ${ms(g.ready - g.reply)} ms`,
  );
const slow = gaps.reduce((a, b) => (b.ready - b.reply > a.ready - a.reply ? b : a));
const [lo, hi] = [slow.reply, slow.ready];

const onMain = events
  .filter((e) => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid && e.ts + (e.dur ?? 0) > lo && e.ts < hi)
  .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
const tasks = onMain.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask');
// Nested task events (one task traced under two names) count once: the outermost.
const top = [];
for (const t of tasks) if (!top.length || t.ts >= top.at(-1).ts + top.at(-1).dur) top.push(t);
const clip = (e) => Math.max(0, Math.min(e.ts + e.dur, hi) - Math.max(e.ts, lo));
const byKind = new Map();
const long = [];
for (const t of top) {
  const inside = onMain.filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur);
  let claimed = 0;
  let end = -1;
  const taskFrames = new Set();
  for (const e of inside) {
    if (e.args?.data?.frame && frames.has(e.args.data.frame)) taskFrames.add(frames.get(e.args.data.frame));
    if (e.ts < end) continue;
    const kind = KINDS.find(([, re]) => re.test(e.name));
    if (!kind) continue;
    const c = clip(e);
    byKind.set(kind[0], (byKind.get(kind[0]) ?? 0) + c);
    claimed += c;
    end = e.ts + e.dur;
  }
  byKind.set('other', (byKind.get('other') ?? 0) + Math.max(0, clip(t) - claimed));
  long.push({ at: t.ts, dur: clip(t), frames: [...taskFrames] });
}
const busy = [...byKind.values()].reduce((a, b) => a + b, 0);
console.log(
  `[trace] slowest: ${slow.l}, ${ms(hi - lo)} ms from its first reply to its ready flag; the shared main thread meanwhile:`,
);
console.log(`[trace]   busy ${ms(busy)} ms, nothing to run ${ms(hi - lo - busy)} ms`);
for (const [k, v] of [...byKind].sort((a, b) => b[1] - a[1])) console.log(`[trace]     ${k.padEnd(20)} ${ms(v)} ms`);
console.log('[trace]   longest tasks (ms after its reply, length, frames named in them):');
for (const t of long.sort((a, b) => b.dur - a.dur).slice(0, 8))
  console.log(`[trace]     +${ms(t.at - lo)} ${ms(t.dur)} ms ${t.frames.join(', ') || '-'}`);
const frameOf = [...frames].find(([, name]) => name === slow.l)?.[0];
const fetched = events.filter(
  (e) => e.name === 'ResourceSendRequest' && e.ts >= lo && e.ts <= hi && e.args?.data?.frame === frameOf,
);
console.log(
  `[trace]   requests of ${slow.l} in the gap: ${fetched.map((e) => `+${ms(e.ts - lo)} ${new URL(e.args.data.url).pathname}`).join(', ') || 'none'}`,
);
