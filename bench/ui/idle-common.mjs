// Shared by the idle benchmarks of the views: Chromium as the end-to-end tests run it, the
// CPU of every one of its processes from /proc, and a trace of what its renderer does.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { repo } from '../host/common.mjs';

export { launchE2EChromium } from '../host/common.mjs';

/** The two monitors scripts/run makes. */
export const SCRIPTS_RUN_MONITORS = [
  { name: '\\\\.\\DISPLAY1', x: 0, y: 0, width: 1920, height: 1080, scale: 1.0, primary: true, taskbar: 'bottom' },
  { name: '\\\\.\\DISPLAY2', x: 1920, y: 0, width: 2560, height: 1440, scale: 1.25, taskbar: 'bottom' },
];
/** Settings that keep both bars shown. */
export const PINNED_BARS = { bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' } };

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

/** Every Chromium process below this one: pid -> its kind (browser, renderer, gpu-process, utility, zygote). */
export function chromiumProcesses() {
  const out = new Map();
  const parents = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      parents.set(Number(d), parentOf(d));
    } catch {
      // ended
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p && p > 1; p = parents.get(p)) if (p === process.pid) return true;
    return false;
  };
  for (const pid of parents.keys()) {
    if (!below(pid)) continue;
    let cmd;
    try {
      // Chromium rewrites its command line as one text, so it is searched, not split.
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    } catch {
      continue;
    }
    if (!/chrom/.test(cmd.split(' ')[0])) continue;
    const type = /--type=(\S+)/.exec(cmd)?.[1] ?? 'browser';
    const sub = /--utility-sub-type=(\S+)/.exec(cmd)?.[1];
    out.set(pid, sub ? `${type}:${sub.split('.').at(-1)}` : type);
  }
  return out;
}

/** Run time in ns of every thread of `pids`: "pid/tid" -> {ns, name, pid}. */
export function threadTimes(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        out.set(`${pid}/${tid}`, { ns, name, pid });
      } catch {
        // ended
      }
    }
  }
  return out;
}

/** CPU of all Chromium processes over `ms`, as % of one core: { total, byKind, byThread }. */
export async function chromiumCpu(ms) {
  const procs = chromiumProcesses();
  const t0 = threadTimes(procs.keys());
  const w0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, ms));
  const t1 = threadTimes(chromiumProcesses().keys());
  const wall = Number(process.hrtime.bigint() - w0);
  const byKind = {};
  const byThread = {};
  let total = 0;
  for (const [k, v] of t1) {
    const d = v.ns - (t0.get(k)?.ns ?? 0);
    const pct = (100 * d) / wall;
    total += pct;
    const kind = procs.get(v.pid) ?? '?';
    byKind[kind] = (byKind[kind] ?? 0) + pct;
    const tk = `${kind} ${v.name}`;
    byThread[tk] = (byThread[tk] ?? 0) + pct;
  }
  return { total, byKind, byThread };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const spread = (xs) => `${median(xs).toFixed(2)} (${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)})`;
