// Idle CPU of the browser host: six Chromium pages connected over the bridge, no traffic,
// 30 s. Reads the server process's user + system time from /proc.
//   node --experimental-websocket bench/host/idle-cpu.mjs [seconds]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repo, startServers, stopServers } from './common.mjs';

const seconds = Number(process.argv[2] ?? 30);
const require = createRequire(path.join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const { proc, info } = await startServers();
const profile = mkdtempSync(path.join(tmpdir(), 'kelvane-idle-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  for (const url of Object.values(info.views)) {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => document.title === 'connected');
  }
  const t0 = process.hrtime.bigint();
  const c0 = cpuTicks(proc.pid);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const c1 = cpuTicks(proc.pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = (c1 - c0) / hz;
  console.log(`host idle with ${Object.keys(info.views).length} pages: ${cpu.toFixed(3)} s CPU in ${wall.toFixed(1)} s = ` +
    `${((100 * cpu) / wall).toFixed(3)} % of one core (target < 0.5 %), tick ${(1000 / hz).toFixed(0)} ms`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  await stopServers(proc);
}
