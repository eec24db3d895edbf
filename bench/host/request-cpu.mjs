// What a request costs the real program in CPU beside its latency: `settings_get` round
// trips one after another over a view's bridge, the program's user + system time (from
// /proc) over them divided by their number, against the median round trip of the same
// requests. More than one program (the build before a change, say) run side by side, each
// on a stand-in desktop of its own, and take their turns in every round. Prints per program
// the median (min-max over the rounds) of CPU per request, latency and their ratio
// (target: CPU per request at most 1.2 x the latency).
// KELVANE_PROGRAM_CPUS (say 4-7) pins the programs' threads apart from this client's.
//   node --experimental-websocket bench/host/request-cpu.mjs [requests per round] [rounds] [program ...]
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { bridgeAddress, cpuTicks, openSocket, repo, startProgram } from './common.mjs';

const perRound = Number(process.argv[2] ?? 20000);
const rounds = Number(process.argv[3] ?? 5);
const given = process.argv.slice(4);
const programs = given.length ? given : [process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt')];
for (const p of programs) if (!existsSync(p)) throw new Error(`not built: ${p}`);
const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

const MONITORS = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 1280, height: 1024, scale: 1, taskbar: 'none' },
];

// The bridge of the first bar, from the screen's first state.
async function barBridge(screenUrl) {
  const screen = new URL(screenUrl);
  const ws = await openSocket(`ws://${screen.host}/screen/ws${screen.search}`);
  const state = await new Promise((resolve) => {
    ws.onmessage = (ev) => {
      const msg = JSON.parse(typeof ev.data === 'string' ? ev.data : '{}');
      const st = msg.state ?? msg;
      if (st.views?.some((v) => v.label === 'bar-0')) resolve(st);
    };
  });
  ws.close();
  const bar = state.views.find((v) => v.label === 'bar-0');
  return openSocket(await bridgeAddress(new URL(bar.url, screen.origin).href));
}

let next = 1;
function settingsGet(ws) {
  return new Promise((resolve, reject) => {
    const id = next++;
    ws.onmessage = (ev) => {
      if (typeof ev.data !== 'string' || !ev.data.startsWith(`{"id":${id},`)) return;
      if (!ev.data.startsWith(`{"id":${id},"ok":`)) reject(new Error(`settings_get failed: ${ev.data.slice(0, 200)}`));
      else resolve();
    };
    ws.send(JSON.stringify({ id, cmd: 'settings_get', args: {} }));
  });
}

// The main thread's ticks (its id is the process's), to tell the main loop's share apart.
function mainTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

async function measure(run) {
  const latencies = new Float64Array(perRound);
  const pid = run.proc.pid;
  const c0 = cpuTicks(pid), m0 = mainTicks(pid);
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < perRound; i++) {
    const t = process.hrtime.bigint();
    await settingsGet(run.ws);
    latencies[i] = Number(process.hrtime.bigint() - t) / 1000;
  }
  const wall = Number(process.hrtime.bigint() - t0) / 1000 / perRound;
  const perRequest = (ticks) => ((ticks / hz) * 1e6) / perRound;
  const cpu = perRequest(cpuTicks(pid) - c0);
  const main = perRequest(mainTicks(pid) - m0);
  latencies.sort();
  const p50 = latencies[Math.floor(perRound / 2)];
  return { cpu, main, p50, wall, ratio: cpu / p50 };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs, digits) =>
  `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)})`;

const runs = [];
try {
  for (const program of programs) {
    const started = await startProgram({ prefix: 'kvreq-', monitors: MONITORS, program, stderr: 'ignore' });
    const cpus = process.env.KELVANE_PROGRAM_CPUS;
    if (cpus) execFileSync('taskset', ['-a', '-p', '-c', cpus, String(started.proc.pid)], { stdio: 'ignore' });
    const ws = await barBridge(started.screenUrl);
    runs.push({ program, ...started, ws, got: [] });
  }
  // Start-up work settles and every path is warm before anything counts.
  await new Promise((r) => setTimeout(r, 3000));
  for (const run of runs) for (let i = 0; i < 2000; i++) await settingsGet(run.ws);
  for (let r = 0; r < rounds; r++) for (const run of runs) run.got.push(await measure(run));
  console.log(`settings_get: ${rounds} rounds of ${perRound} round trips per program, median (min-max)`);
  for (const run of runs) {
    const pick = (k) => run.got.map((g) => g[k]);
    console.log(run.program);
    console.log(`  CPU per request ${spread(pick('cpu'), 1)} us (main thread ${spread(pick('main'), 1)})`);
    console.log(`  latency p50 ${spread(pick('p50'), 1)} us (mean ${spread(pick('wall'), 1)})   ratio ${spread(pick('ratio'), 2)}`);
  }
} finally {
  for (const run of runs) {
    run.ws.close();
    await run.stop();
  }
}
