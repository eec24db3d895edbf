// The program's start-up beside the bare-browser floor, alternated in one run on one browser:
// from spawning the program (release build, two monitors, the screen's tab open before the
// spawn, as in tests/e2e/program-startup.e2e.test.ts) to every view's first bridge reply,
// against the floor of browser-floor.mjs counted from its screen's navigation; and the largest
// gap from a view's first reply to its ready flag (`__cvReady`). More than one program (an
// older build, say) take their turns in the same rounds.
//   node bench/host/startup.mjs [rounds] [program ...]
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { offlineEnv, repo } from './common.mjs';
import { floorOnce, launchBrowser, median, startFloorServer, timedContext, viewTimes } from './floor.mjs';

const rounds = Number(process.argv[2] ?? 10);
const given = process.argv.slice(3);
const programs = given.length ? given : [process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt')];
for (const p of programs)
  if (!existsSync(p)) throw new Error(`not built: ${p} (cmake --preset release && cmake --build build/release --target corvalt)`);

const MONITORS = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 1280, height: 1024, scale: 1, taskbar: 'none' },
];

/** Spawns the program on a stand-in desktop of its own; resolves with {proc, root, url} once its screen's address is out. */
async function startProgram(program) {
  const root = mkdtempSync(path.join(tmpdir(), 'kvb-'));
  const sim = path.join(root, 'sim');
  mkdirSync(sim, { recursive: true });
  mkdirSync(path.join(root, 'appdata', 'Kelvane'), { recursive: true });
  writeFileSync(path.join(sim, 'monitors.json'), JSON.stringify({ monitors: MONITORS }));
  const urlFile = path.join(sim, 'screen-url');
  let wake = () => {};
  const watcher = watch(sim, () => wake());
  const proc = spawn(program, [], {
    cwd: root,
    env: { ...process.env, ...offlineEnv(), KELVANE_SIM_ROOT: sim, APPDATA: path.join(root, 'appdata'), KELVANE_HOST_PORT: '0' },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  try {
    const deadline = Date.now() + 30_000;
    for (;;) {
      if (proc.exitCode !== null) throw new Error(`the program ended early with ${proc.exitCode}`);
      const text = existsSync(urlFile) ? readFileSync(urlFile, 'utf8').trim() : '';
      if (text) return { proc, root, url: text };
      if (Date.now() > deadline) throw new Error('timed out waiting for the screen address');
      await new Promise((resolve) => {
        const poll = setTimeout(resolve, 50);
        wake = () => {
          clearTimeout(poll);
          resolve();
        };
      });
    }
  } finally {
    watcher.close();
  }
}

async function stopProgram({ proc, root }) {
  if (proc.exitCode === null && proc.signalCode === null) {
    const ended = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    const late = setTimeout(() => proc.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(late);
  }
  rmSync(root, { recursive: true, force: true });
}

async function programOnce(browser, program) {
  const context = await timedContext(browser);
  const tab = await context.newPage();
  const t0 = Date.now();
  const copy = await startProgram(program);
  try {
    await tab.goto(copy.url);
    return await viewTimes(tab, t0, { ready: true });
  } finally {
    await context.close();
    await stopProgram(copy);
  }
}

const floor = await startFloorServer();
const browser = await launchBrowser();
const floorRuns = [];
const runs = programs.map(() => ({ reply: [], gap: [] }));
try {
  // One of each first, untimed: the browser's and the disk's first-use costs stay out.
  await floorOnce(browser, floor.origin);
  for (const p of programs) await programOnce(browser, p);
  const turns = [-1, ...programs.keys()];
  for (let i = 0; i < rounds; i++) {
    for (const which of i % 2 === 0 ? turns : [...turns].reverse()) {
      if (which < 0) floorRuns.push(await floorOnce(browser, floor.origin));
      else {
        const t = await programOnce(browser, programs[which]);
        runs[which].reply.push(t.reply);
        runs[which].gap.push(t.gap);
      }
    }
  }
} finally {
  await browser.close();
  floor.close();
}
const list = (v) => v.map((x) => x.toFixed(0)).join(', ');
const f = median(floorRuns);
console.log(`[bench] floor, five bare views: every first reply ${f.toFixed(0)} ms after navigation (${list(floorRuns)})`);
programs.forEach((program, i) => {
  const p = median(runs[i].reply);
  console.log(`[bench] ${program}, two monitors: every first reply ${p.toFixed(0)} ms after the spawn (${list(runs[i].reply)})`);
  console.log(`[bench]   ratio of the medians to the floor ${(p / f).toFixed(2)} (target at most 1.2)`);
  console.log(
    `[bench]   first reply to ready, slowest view: median ${median(runs[i].gap).toFixed(0)} ms (${list(runs[i].gap)}) (target at most 40)`,
  );
});
console.log(`[bench] ${rounds} alternated rounds`);
