// `Kelvane.exe --quit` under Wine, over and over: each round starts the program, waits
// until it runs (its host address is written), starts a second copy with --quit and
// checks that both end with code 0. A hand-over that reached the running copy must say so,
// however its answer and the copy's end fall in time.
// Usage: node quit_repeat.mjs <Kelvane.exe> <wine-run> [rounds]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';

const [exe, wineRun] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const rounds = Number(process.argv[4] ?? 8);
const WAIT_MS = 60_000;

const prefix = process.env.WINEPREFIX ?? process.env.KELVANE_WINE_PREFIX;
if (!prefix) throw new Error('WINEPREFIX is not set (run this under scripts/wine-ctest)');
const profile = path.join(prefix, 'drive_c', 'users', userInfo().username, 'AppData');
const own = [path.join(profile, 'Local', 'Kelvane'), path.join(profile, 'Roaming', 'Kelvane')];
const addressFile = path.join(own[0], 'screen-url');
const root = mkdtempSync(path.join(tmpdir(), 'kvq-'));
const closedProxy = 'http://127.0.0.1:9';
const env = {
  ...process.env,
  https_proxy: closedProxy,
  HTTPS_PROXY: closedProxy,
  http_proxy: closedProxy,
  ALL_PROXY: closedProxy,
  all_proxy: closedProxy,
  NO_PROXY: '127.0.0.1,localhost,::1',
  no_proxy: '127.0.0.1,localhost,::1',
  KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
  WINEPREFIX: prefix,
  KELVANE_HOST_PORT: '0',
  HOME: root,
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function start(args) {
  const p = spawn(wineRun, [exe, ...args], { env, cwd: root, stdio: ['ignore', 'ignore', 'pipe'] });
  p.stderrText = '';
  p.stderr.setEncoding('utf8');
  p.stderr.on('data', (c) => (p.stderrText += c));
  p.ended = new Promise((r) => p.once('exit', (code, signal) => r({ code, signal })));
  return p;
}
async function ended(p, what) {
  const r = await Promise.race([p.ended, sleep(WAIT_MS).then(() => null)]);
  if (!r) throw new Error(`${what} did not end`);
  return r;
}

let running = null;
let failures = 0;
const t0 = Date.now();
try {
  for (let round = 1; round <= rounds; round++) {
    for (const dir of own) rmSync(dir, { recursive: true, force: true });
    running = start([]);
    const end = Date.now() + WAIT_MS;
    while (!(existsSync(addressFile) && readFileSync(addressFile, 'utf8').trim())) {
      if (running.exitCode !== null) throw new Error(`round ${round}: Kelvane.exe ended early:\n${running.stderrText}`);
      if (Date.now() > end) throw new Error(`round ${round}: Kelvane.exe did not start`);
      await sleep(50);
    }
    const quit = start(['--quit']);
    const q = await ended(quit, `round ${round}: the --quit copy`);
    const f = await ended(running, `round ${round}: the running copy`);
    running = null;
    if (q.code !== 0 || f.code !== 0) {
      failures++;
      console.log(`FAIL  round ${round}: --quit ended with ${q.code}, the running copy with ${f.code}\n${quit.stderrText}`);
    } else {
      console.log(`ok    round ${round}`);
    }
  }
} catch (err) {
  failures++;
  console.log(`FAIL  ${err.message}`);
} finally {
  if (running && running.exitCode === null) running.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
  for (const dir of own) rmSync(dir, { recursive: true, force: true });
}
console.log(`${rounds} rounds in ${Math.round((Date.now() - t0) / 1000)} s, ${failures} failed`);
process.exit(failures ? 1 : 0);
