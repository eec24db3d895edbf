// CPU of the whole program while the network-log window is open and polls (every 1.5 s a
// netlog_read over this machine's own TCP table, no fixture), against the same program at
// rest before the window opens: its virtual screen open in Chromium, the window opened
// through the popup's bridge as the traffic popup's button does. Reads the program's run
// time from /proc (schedstat of every thread).
//   node --experimental-websocket bench/netlog/window-cpu.mjs [seconds]
// KELVANE_PROGRAM picks the build (default release); pin it as the other figures are
// (taskset -c 0-3 node ...). A Windows build (KELVANE_PROGRAM=build/mingw/app/Kelvane.exe)
// runs under Wine through scripts/wine-run, inside an X display (xvfb-run -a node ...); its
// figure is the program's process, and Wine's own processes (wineserver and the driver
// host that answers the TCP table) are given beside it.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { bridgeAddress, offlineEnv, openSocket, repo } from '../host/common.mjs';

const seconds = Number(process.argv[2] ?? 60);
const program = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt');
const require = createRequire(path.join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

const wine = program.endsWith('.exe');
const prefix = process.env.WINEPREFIX ?? process.env.KELVANE_WINE_PREFIX ?? path.join(repo, 'build/wine-prefix');

// Processes whose command line names `what`.
function pidsOf(what) {
  const out = [];
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      if (readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(what)) out.push(Number(p));
    } catch {
      // ended
    }
  }
  return out;
}

// Run time of all the threads of the processes, in seconds.
function runTime(pids) {
  let ns = 0;
  for (const pid of [pids].flat())
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        ns += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      } catch {
        // the thread ended
      }
    }
  return ns / 1e9;
}

async function share(pid, what) {
  const services = wine ? [...pidsOf('wineserver'), ...pidsOf('winedevice.exe')] : [];
  const t0 = process.hrtime.bigint();
  const c0 = runTime(pid);
  const s0 = runTime(services);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const cpu = runTime(pid) - c0;
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const pct = (v) => ((100 * v) / wall).toFixed(3);
  const beside = wine ? `; Wine's processes ${pct(runTime(services) - s0)} %` : '';
  console.log(
    `${what.padEnd(22)} run time ${cpu.toFixed(3)} s in ${wall.toFixed(1)} s = ${pct(cpu)} % of one core${beside}`,
  );
}

const root = mkdtempSync(path.join(tmpdir(), 'kvnw-'));
const sim = path.join(root, 'sim');
mkdirSync(sim, { recursive: true });
mkdirSync(path.join(root, 'appdata', 'Kelvane'), { recursive: true });
writeFileSync(
  path.join(sim, 'monitors.json'),
  JSON.stringify({
    monitors: [{ x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' }],
  }),
);
// Wine gives the program the prefix's profile folders, where it leaves the screen's address.
const urlFile = wine
  ? path.join(prefix, 'drive_c', 'users', userInfo().username, 'AppData', 'Local', 'Kelvane', 'screen-url')
  : path.join(sim, 'screen-url');
rmSync(urlFile, { force: true });
const env = { ...process.env, ...offlineEnv(), KELVANE_HOST_PORT: '0' };
const proc = wine
  ? spawn(path.join(repo, 'scripts/wine-run'), [program], {
      cwd: root,
      env: { ...env, WINEPREFIX: prefix, HOME: root },
      stdio: ['ignore', 'ignore', 'inherit'],
    })
  : spawn(program, [], {
      cwd: root,
      env: {
        ...env,
        KELVANE_SIM_ROOT: sim,
        APPDATA: path.join(root, 'appdata'),
      },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
for (let i = 0; i < 1200 && !existsSync(urlFile); i++) await new Promise((r) => setTimeout(r, 50));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage({
    viewport: { width: 1600, height: 900 },
  });
  const screenUrl = new URL(readFileSync(urlFile, 'utf8').trim());
  await page.goto(screenUrl.href);
  await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  const popup = page.locator('.window.view[data-label="popup"] iframe');
  await popup.waitFor({ state: 'attached', timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 5000)); // start-up settles
  const pid = wine ? pidsOf('Kelvane.exe')[0] : proc.pid;
  await share(pid, 'at rest');

  const ws = await openSocket(await bridgeAddress(new URL(await popup.getAttribute('src'), screenUrl).href));
  ws.send('{"loaded":true}');
  const opened = new Promise((resolve) => (ws.onmessage = (ev) => JSON.parse(ev.data).id === 1 && resolve()));
  ws.send(JSON.stringify({ id: 1, cmd: 'netlog_open', args: {} }));
  await opened;
  await page.locator('.window.view[data-label="netlog"] iframe').waitFor({ state: 'attached', timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 5000)); // the view's first reads
  await share(pid, 'netlog window open');
  ws.close();
} finally {
  await browser.close();
  if (wine)
    spawn('wineserver', ['-k'], {
      env: { ...process.env, WINEPREFIX: prefix },
    });
  else proc.kill('SIGTERM');
  await new Promise((r) => proc.once('exit', r));
  rmSync(root, { recursive: true, force: true });
}
