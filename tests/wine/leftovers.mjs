// Nothing left behind, under Wine, which has no web view runtime (run by ctest in the mingw
// build, inside the X display and Wine prefix scripts/wine-ctest sets up):
//   round 1: the setup program's install flow, as its page's `install` runs it (Wine cannot
//     show the page: setup_flows.exe runs the same flow without it), installs into
//     %LOCALAPPDATA%\Kelvane with autostart; the installed Kelvane.exe runs (its message
//     box closed) until the uninstall flow, as the `uninstall` command runs it without wipe,
//     quits it and removes the suite;
//   round 2: installed again and run; then, as Windows' app list runs the command the
//     uninstall key names, with Kelvane.exe quit first: UninstallString, whose removal window
//     cannot open without the runtime (it says so and removes nothing), then
//     QuietUninstallString, which removes the suite without a window.
// After each removal nothing of Kelvane is left in the install folder, %LOCALAPPDATA%,
// %APPDATA%, the temporary folder or HKCU, but for what the removal keeps without wipe: the
// settings folder %APPDATA%\Kelvane.
// Usage: node leftovers.mjs <setup_flows.exe> <box_probe.exe> <wine-run>
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';

const [flows, boxProbe, wineRun] = process.argv.slice(2).map((p) => path.resolve(p));
const WAIT_MS = 90_000;

const prefix = process.env.WINEPREFIX ?? process.env.KELVANE_WINE_PREFIX;
if (!prefix) throw new Error('WINEPREFIX is not set (run this under scripts/wine-ctest)');
const user = path.join(prefix, 'drive_c', 'users', userInfo().username);
const local = path.join(user, 'AppData', 'Local');
const roaming = path.join(user, 'AppData', 'Roaming');
const temp = path.join(user, 'Temp');
const installDir = path.join(local, 'Kelvane');
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const closedProxy = 'http://127.0.0.1:9';
const env = {
  ...process.env,
  https_proxy: closedProxy,
  HTTPS_PROXY: closedProxy,
  http_proxy: closedProxy,
  ALL_PROXY: closedProxy,
  NO_PROXY: '127.0.0.1,localhost,::1',
  KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
  KELVANE_HOST_PORT: '0',
  WINEPREFIX: prefix,
};
delete env.KELVANE_SETUP_DRY;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitUntil(what, probe, limit = WAIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}
function start(exe, args = []) {
  const p = spawn(wineRun, [exe, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  p.out = '';
  p.err = '';
  p.stdout.setEncoding('utf8').on('data', (c) => (p.out += c));
  p.stderr.setEncoding('utf8').on('data', (c) => (p.err += c));
  p.ended = new Promise((r) => p.once('exit', (code) => r(code)));
  return p;
}
async function ended(p, what) {
  const code = await Promise.race([p.ended, sleep(WAIT_MS).then(() => 'running')]);
  if (code === 'running') throw new Error(`${what} did not end:\n${p.out}${p.err}`);
  return code;
}
async function run(exe, args, what) {
  const p = start(exe, args);
  const code = await ended(p, what);
  return { code, out: p.out, err: p.err };
}
function reg(...args) {
  try {
    return execFileSync(wineRun, ['reg', ...args], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}
function regValue(key, name) {
  const out = reg('query', key, '/v', name);
  const m = out && new RegExp(`^\\s+${name}\\s+REG_\\w+\\s+(.*)$`, 'm').exec(out);
  return m ? m[1].trim() : null;
}
// Every line of the HKCU hive that names Kelvane, with the key it sits in.
function hkcuMentions(scratch) {
  const file = path.join(scratch, 'hkcu.reg');
  rmSync(file, { force: true });
  if (reg('export', 'HKCU', file, '/y') === null) throw new Error('reg export HKCU failed');
  const out = [];
  let key = '';
  for (const line of readFileSync(file).toString('utf16le').split(/\r?\n/)) {
    if (line.startsWith('[')) key = line;
    if (/kelvane/i.test(line)) out.push(line.startsWith('[') ? line : `${key} ${line}`);
  }
  return out;
}
// What of Kelvane is in the user's folders: names that hold "kelvane" at the top of
// %LOCALAPPDATA%, %APPDATA% and the temporary folder (the temporary installer and the
// uninstaller's copy among them), and the folder the packaged uninstaller runs its copy from.
const ours = (name) => /kelvane/i.test(name) || /^~nsu/i.test(name);
function folderMentions() {
  const out = [];
  for (const [where, dir] of [['%LOCALAPPDATA%', local], ['%APPDATA%', roaming], ['%TEMP%', temp]])
    for (const name of existsSync(dir) ? readdirSync(dir) : [])
      if (ours(name)) out.push(`${where}\\${name}`);
  return out;
}
function clean() {
  for (const dir of [installDir, path.join(local, 'app.kelvane'), path.join(roaming, 'Kelvane'), path.join(roaming, 'app.kelvane')])
    rmSync(dir, { recursive: true, force: true });
  for (const name of existsSync(temp) ? readdirSync(temp) : [])
    if (ours(name)) rmSync(path.join(temp, name), { recursive: true, force: true });
  reg('delete', UNINSTALL_KEY, '/f');
  reg('delete', RUN_KEY, '/v', 'Kelvane', '/f');
}

async function install(choices) {
  const r = await run(flows, choices === undefined ? ['install'] : ['install', JSON.stringify(choices)], 'the install flow');
  if (r.code !== 0 || !/^done$/m.test(r.out)) throw new Error(`the install flow: ${r.code}\n${r.out}${r.err}`);
  const stages = r.out.split(/\r?\n/).filter((l) => l.startsWith('stage ')).map((l) => l.slice(6));
  if (stages.join(' ') !== 'unpack install configure') throw new Error(`stages: ${stages.join(' ')}`);
  for (const name of ['Kelvane.exe', 'KelvaneUninstall.exe', 'uninstall.exe'])
    if (!existsSync(path.join(installDir, name))) throw new Error(`${name} was not installed`);
}
// The installed Kelvane.exe, running: its message box read and closed, its host serving.
async function startKelvane() {
  const exe = path.join(installDir, 'Kelvane.exe');
  const p = start(exe);
  const box = await run(boxProbe, ['Kelvane', String(WAIT_MS)], 'the box probe');
  if (box.code !== 0) throw new Error(`Kelvane.exe showed no message box:\n${p.err}`);
  await waitUntil('the host address', () => {
    if (p.exitCode !== null) throw new Error(`Kelvane.exe ended with ${p.exitCode}:\n${p.err}`);
    return existsSync(path.join(installDir, 'screen-url'));
  });
  if (!existsSync(path.join(local, 'app.kelvane', 'WebView2Loader.dll'))) throw new Error('the carried loader was not written');
  return p;
}
// Copies that remove themselves do so a few seconds after they ended: wait for that.
async function checkLeftovers(baseline, scratch, kept) {
  const list = () => {
    const left = [];
    if (existsSync(installDir)) left.push(`the install folder: ${readdirSync(installDir).join(', ') || '(empty)'}`);
    for (const m of folderMentions()) if (!kept.includes(m)) left.push(m);
    for (const m of hkcuMentions(scratch)) if (!baseline.includes(m)) left.push(`HKCU ${m}`);
    return left;
  };
  const end = Date.now() + 30_000;
  let left = list();
  while (left.length && Date.now() < end) {
    await sleep(500);
    left = list();
  }
  if (left.length) throw new Error(`left behind:\n  ${left.join('\n  ')}`);
}

const results = [];
async function step(name, fn) {
  try {
    await fn();
    results.push(true);
    console.log(`ok    ${name}`);
  } catch (err) {
    results.push(false);
    console.log(`FAIL  ${name}: ${err.message}`);
    throw err;
  }
}

const scratch = mkdtempSync(path.join(tmpdir(), 'kvleft-'));
const running = [];
try {
  clean();
  const baseline = hkcuMentions(scratch);
  const kept = ['%APPDATA%\\Kelvane'];

  await step('round 1: installed by the install flow, with autostart and a look', async () => {
    await install({ autostart: true, accent: '#3b82f6' });
    const settings = JSON.parse(readFileSync(path.join(roaming, 'Kelvane', 'settings.json'), 'utf8'));
    if (settings.accent !== '#3b82f6') throw new Error(`settings.json: ${JSON.stringify(settings)}`);
    if (!regValue(RUN_KEY, 'Kelvane')) throw new Error('no autostart value');
  });
  await step('round 1: the uninstall flow quits the running Kelvane.exe and leaves only the settings', async () => {
    const kelvane = await startKelvane();
    running.push(kelvane);
    const r = await run(flows, ['uninstall', '0'], 'the uninstall flow');
    if (r.code !== 0 || !/^done$/m.test(r.out)) throw new Error(`the uninstall flow: ${r.code}\n${r.out}${r.err}`);
    const code = await ended(kelvane, 'Kelvane.exe');
    if (code !== 0) throw new Error(`Kelvane.exe ended with ${code}:\n${kelvane.err}`);
    await checkLeftovers(baseline, scratch, kept);
  });

  await step('round 2: installed again; its uninstall key names both commands', async () => {
    await install();
    for (const name of ['UninstallString', 'QuietUninstallString'])
      if (!regValue(UNINSTALL_KEY, name)) throw new Error(`no ${name}`);
  });
  // A command line of the key: the quoted program, then its arguments.
  const command = (name) => {
    const m = /^"([^"]+)"\s*(.*)$/.exec(regValue(UNINSTALL_KEY, name));
    if (!m) throw new Error(`${name} is not a quoted program path`);
    return { exe: m[1], args: m[2] ? m[2].split(/\s+/) : [] };
  };
  await step("round 2: UninstallString's removal window cannot open without the runtime: nothing is removed", async () => {
    const kelvane = await startKelvane();
    running.push(kelvane);
    const quit = await run(path.join(installDir, 'Kelvane.exe'), ['--quit'], 'Kelvane.exe --quit');
    if (quit.code !== 0 || (await ended(kelvane, 'Kelvane.exe')) !== 0) throw new Error('Kelvane.exe did not quit');
    const { exe, args } = command('UninstallString');
    const first = await run(exe, args, 'the UninstallString command');
    if (first.code !== 0) throw new Error(`UninstallString ended with ${first.code}:\n${first.err}`);
    const box = await run(boxProbe, ['Kelvane Uninstall', String(WAIT_MS)], 'the box probe');
    if (box.code !== 0 || !/ничего не удалено/.test(box.out)) throw new Error(`no message box from the removal window: ${box.out}`);
    // Its temporary copy removes itself and its folder a few seconds after it ended.
    await waitUntil('the temporary copy to go', () => !readdirSync(temp).some((n) => /^KelvaneUninstall-|kelvane-uninstall-webview/.test(n)));
    for (const name of ['Kelvane.exe', 'KelvaneUninstall.exe', 'uninstall.exe'])
      if (!existsSync(path.join(installDir, name))) throw new Error(`${name} was removed`);
  });
  await step('round 2: QuietUninstallString removes the suite and leaves only the settings', async () => {
    const { exe, args } = command('QuietUninstallString');
    const r = await run(exe, args, 'the QuietUninstallString command');
    if (r.code !== 0) throw new Error(`QuietUninstallString ended with ${r.code}:\n${r.err}`);
    // The packaged uninstaller goes on from a copy of itself after the command has ended.
    await waitUntil('the install folder to go', () => !existsSync(installDir));
    await checkLeftovers(baseline, scratch, kept);
  });
} catch {
  // reported by its step
} finally {
  for (const p of running) if (p.exitCode === null) p.kill('SIGKILL');
  clean();
  rmSync(scratch, { recursive: true, force: true });
}
const passed = results.filter(Boolean).length;
console.log(`${passed} of 5 steps passed`);
process.exit(passed === 5 ? 0 : 1);
