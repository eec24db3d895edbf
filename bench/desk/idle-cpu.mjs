// Idle CPU of the whole program on two stand-in monitors: its virtual screen open in
// Chromium (so both desktop pages, both bars and the popup are loaded and connected), the
// pointer at rest, no traffic. Reads the program's user + system time from /proc.
//   node bench/desk/idle-cpu.mjs [seconds]    (KELVANE_PROGRAM picks the build, default dev)
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { cpuTicks, launchChromium, openScreen, startProgram } from '../host/common.mjs';

const seconds = Number(process.argv[2] ?? 30);

// Run time of every thread in nanoseconds (schedstat: exact, where the tick counts of
// stat only sample a thread that wakes 33 times a second).
// `wakes` gets each thread's count of times it ran (schedstat's third field).
function threadTicks(pid, wakes = new Map()) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const [run, , slices] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
      out.set(tid, run);
      wakes.set(tid, slices);
    } catch {
      // the thread ended
    }
  }
  return out;
}
const runNs = (m) => [...m.values()].reduce((a, b) => a + b, 0);

const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const program = await startProgram({
  prefix: 'kvi-',
  monitors: [
    { x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' },
    { x: 1920, y: 0, width: 1280, height: 1024, taskbar: 'none' },
  ],
});
const { proc } = program;
const browser = await launchChromium();
try {
  const page = await openScreen(browser, program.screenUrl, { width: 1600, height: 700 });
  for (const label of ['desktop-0', 'desktop-1']) {
    await page.locator(`.window.view[data-label="${label}"] iframe`).waitFor({ state: 'attached', timeout: 30_000 });
  }
  await new Promise((r) => setTimeout(r, 5000)); // start-up settles
  const t0 = process.hrtime.bigint();
  const c0 = cpuTicks(proc.pid);
  const t0wakes = new Map();
  const t0ticks = threadTicks(proc.pid, t0wakes);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const c1 = cpuTicks(proc.pid);
  const t1all = threadTicks(proc.pid);
  if (process.env.KELVANE_IDLE_THREADS) {
    // Per-thread ticks over the measured time, busiest first.
    const t1wakes = new Map();
    const t1 = threadTicks(proc.pid, t1wakes);
    // Every thread is called after the program's outermost function on its stack (read
    // after the measured time, so the attach costs the figures nothing).
    const names = new Map();
    try {
      const bt = execFileSync('gdb', ['-p', String(proc.pid), '-batch', '-ex', 'thread apply all bt 30'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      for (const block of bt.split(/\nThread /)) {
        const lwp = /LWP (\d+)/.exec(block);
        const frames = [...block.matchAll(/ in (kelvane::[\w:]+|boost::asio::[\w:]+)/g)].map((m) => m[1]).filter((f) => !/^kelvane::(platform|shell::spawn)/.test(f));
        if (lwp) names.set(lwp[1], frames.at(-1) ?? (frames[0] || '?'));
      }
    } catch {
      // no gdb: numbers only
    }
    const rows = [...t1].map(([tid, n]) => [tid, ((n - (t0ticks.get(tid) ?? 0)) / 1e6).toFixed(1) + ' ms',
      `${(t1wakes.get(tid) ?? 0) - (t0wakes.get(tid) ?? 0)} runs`, names.get(tid) ?? '']).sort((a, b) => parseFloat(b[1]) - parseFloat(a[1]));
    console.log(rows.slice(0, 14).map((r) => r.join(' ')).join('\n'), '\nthreads at start', t0ticks.size, 'at end', t1.size);
    if (process.env.KELVANE_IDLE_THREADS === 'perf') {
      const busiest = rows[0][0];
      console.log(execFileSync('perf', ['record', '-g', '-t', String(busiest), '-o', '/tmp/kv-idle.perf', '--', 'sleep', '5'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
    }
    if (process.env.KELVANE_IDLE_THREADS === 'stacks') {
      console.log(execFileSync('gdb', ['-p', String(proc.pid), '-batch', '-ex', 'thread apply all bt 12'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    }
  }
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = (c1 - c0) / hz;
  const run = (runNs(t1all) - runNs(t0ticks)) / 1e9;
  console.log(`program idle with two desktop pages: run time ${run.toFixed(3)} s in ${wall.toFixed(1)} s = ` +
    `${((100 * run) / wall).toFixed(3)} % of one core (target < 0.3 %); ` +
    `user+system ticks ${cpu.toFixed(2)} s = ${((100 * cpu) / wall).toFixed(2)} % (${(1000 / hz).toFixed(0)} ms ticks)`);
} finally {
  await browser.close();
  await program.stop();
}
