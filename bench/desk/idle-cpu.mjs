// Idle CPU of the whole program on two stand-in monitors: its virtual screen open in
// Chromium (so both desktop pages, both bars and the popup are loaded and connected), the
// pointer at rest, no traffic. Reads the program's user + system time from /proc.
//   node bench/desk/idle-cpu.mjs [seconds]    (KELVANE_PROGRAM picks the build, default dev)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const seconds = Number(process.argv[2] ?? 30);
const program = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/dev/app/corvalt');
const require = createRequire(path.join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const root = mkdtempSync(path.join(tmpdir(), 'kvi-'));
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
  env: { ...process.env, KELVANE_SIM_ROOT: sim, APPDATA: path.join(root, 'appdata'), KELVANE_HOST_PORT: '0' },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const urlFile = path.join(sim, 'screen-url');
for (let i = 0; i < 600 && !existsSync(urlFile); i++) await new Promise((r) => setTimeout(r, 50));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 700 } });
  await page.goto(readFileSync(urlFile, 'utf8').trim());
  await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  for (const label of ['desktop-0', 'desktop-1']) {
    await page.locator(`.window.view[data-label="${label}"] iframe`).waitFor({ state: 'attached', timeout: 30_000 });
  }
  await new Promise((r) => setTimeout(r, 5000)); // start-up settles
  const t0 = process.hrtime.bigint();
  const c0 = cpuTicks(proc.pid);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const c1 = cpuTicks(proc.pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = (c1 - c0) / hz;
  console.log(`program idle with two desktop pages: ${cpu.toFixed(3)} s CPU in ${wall.toFixed(1)} s = ` +
    `${((100 * cpu) / wall).toFixed(3)} % of one core (target < 0.3 %), tick ${(1000 / hz).toFixed(0)} ms`);
} finally {
  await browser.close();
  proc.kill('SIGTERM');
  await new Promise((r) => proc.once('exit', r));
  rmSync(root, { recursive: true, force: true });
}
